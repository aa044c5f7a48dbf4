-- The tables the rating component reads and writes, for SQLite. This is a
-- published format: other programs fill these tables, the component reads its
-- reference data from them, posts usage balances and flags charged usage.
--
-- Storage conventions:
--   keys      INTEGER (the primary keys are row ids, assigned when left out)
--   money     NUMERIC (exact decimals; whole amounts are stored as integers)
--   booleans  INTEGER 0 / 1
--   dates     ISO 8601 text: 'YYYY-MM-DD' at midnight, 'YYYY-MM-DD HH:MM:SS'
--             with a time of day, so that text order and date order agree
--   text      columns the component reads as text are NOT NULL DEFAULT ''
-- Numeric columns that may be NULL are read with a default for NULL.

-- Accounts; only rows with Status 'A' are loaded.
CREATE TABLE IF NOT EXISTS tblAccount (
    AccountKey INTEGER PRIMARY KEY,
    AccountCode TEXT NOT NULL DEFAULT '',
    Description TEXT NOT NULL DEFAULT '',
    AccountType TEXT NOT NULL DEFAULT '',
    Status TEXT NOT NULL DEFAULT 'A'
);

CREATE TABLE IF NOT EXISTS tblCurrency (
    CurrencyKey INTEGER PRIMARY KEY,
    CurrencyCode TEXT NOT NULL DEFAULT '',
    Description TEXT NOT NULL DEFAULT '',
    DecimalPlaces INTEGER,
    EditFormat TEXT NOT NULL DEFAULT '',
    DisplayFormat TEXT NOT NULL DEFAULT '',
    ReportFormat TEXT NOT NULL DEFAULT '',
    BillFormat TEXT NOT NULL DEFAULT ''
);

-- ServiceInterval is the interval length; ServiceIntervalUnit its unit: 'D' days, 'W' weeks, 'M' months
-- (ending on the service's period end day); codes are case-sensitive.
CREATE TABLE IF NOT EXISTS tblServicePeriod (
    ServicePeriodKey INTEGER PRIMARY KEY,
    ServicePeriod TEXT NOT NULL DEFAULT '',
    ServiceInterval INTEGER,
    ServiceIntervalUnit TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS tblServiceType (
    ServiceTypeKey INTEGER PRIMARY KEY,
    ServiceType TEXT NOT NULL DEFAULT '',
    Description TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS tblUnitType (
    UnitTypeKey INTEGER PRIMARY KEY,
    UnitType TEXT NOT NULL DEFAULT '',
    Description TEXT NOT NULL DEFAULT '',
    UnitName TEXT NOT NULL DEFAULT ''
);

CREATE TABLE IF NOT EXISTS tblServiceInfo (
    ServiceInfoKey INTEGER PRIMARY KEY,
    ServiceInfoCode TEXT NOT NULL DEFAULT '',
    Description TEXT NOT NULL DEFAULT ''
);

-- Rates and the maps that name a rate for a service type, service period,
-- package and promotion ('' = any). A map takes the currency of its rate.
CREATE TABLE IF NOT EXISTS tblRate (
    RateKey INTEGER PRIMARY KEY,
    RateID TEXT NOT NULL DEFAULT '',
    Description TEXT NOT NULL DEFAULT '',
    Notes TEXT NOT NULL DEFAULT '',
    CurrencyCode TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS ixRateRateID ON tblRate (RateID);

CREATE TABLE IF NOT EXISTS tblRateMap (
    RateMapKey INTEGER PRIMARY KEY,
    ServiceType TEXT NOT NULL DEFAULT '',
    ServicePeriod TEXT NOT NULL DEFAULT '',
    PackageID TEXT NOT NULL DEFAULT '',
    PromotionID TEXT NOT NULL DEFAULT '',
    RateID TEXT NOT NULL DEFAULT ''
);

-- The priced lines of the rates. NULL in a numeric or date column stands for
-- the column's fixed default (for example a NULL EndDate: open-ended).
-- RateItemType: '1' balance posting, '2' one-time, '3' periodic, '4' usage,
-- '5' percentage modifier, '6' category minimum.
CREATE TABLE IF NOT EXISTS tblRateItem (
    RateItemKey INTEGER PRIMARY KEY,
    RateID TEXT NOT NULL DEFAULT '',
    Sequence INTEGER,
    Description TEXT NOT NULL DEFAULT '',
    RateItemType TEXT NOT NULL DEFAULT '',
    Status INTEGER,
    StartDate TEXT,
    EndDate TEXT,
    RateCategory TEXT NOT NULL DEFAULT '',
    RatePriority INTEGER,
    StartRatePeriod INTEGER,
    EndRatePeriod INTEGER,
    RatePeriodInterval INTEGER,
    ServiceType TEXT NOT NULL DEFAULT '',
    ServiceMinimum INTEGER,
    ServiceMaximum INTEGER,
    ServiceTierOverrideFlag INTEGER NOT NULL DEFAULT 0,
    PrepaidFlag INTEGER NOT NULL DEFAULT 0,
    ProrateFlag INTEGER NOT NULL DEFAULT 0,
    UseQuantityFlag INTEGER NOT NULL DEFAULT 0,
    QuantityInfoCode TEXT NOT NULL DEFAULT '',
    QuantityMinimum INTEGER,
    QuantityMaximum INTEGER,
    QuantityTierOverrideFlag INTEGER NOT NULL DEFAULT 0,
    QuantityIncrement INTEGER,
    BalanceType TEXT NOT NULL DEFAULT '',
    UnitAmount REAL,
    AccountCode TEXT NOT NULL DEFAULT '',
    CurrencyAmount NUMERIC,
    UnitType TEXT NOT NULL DEFAULT '',
    CalcByDayFlag INTEGER NOT NULL DEFAULT 0,
    UnitMinimum REAL,
    UnitMaximum REAL,
    UnitTierOverrideFlag INTEGER NOT NULL DEFAULT 0,
    UnitIncrement REAL,
    CurrencyAmountModifier REAL,
    MinRateCategory TEXT NOT NULL DEFAULT '',
    MinStartRatePeriodInfoCode TEXT NOT NULL DEFAULT '',
    MinEndRatePeriodInfoCode TEXT NOT NULL DEFAULT '',
    MinCurrencyAmountInfoCode TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS ixRateItemRate ON tblRateItem (RateID, Sequence);

-- A promotion's own name for a service type (ServicePeriod '' = any period).
CREATE TABLE IF NOT EXISTS tblPromotionServiceTypeMap (
    PromotionServiceTypeMapKey INTEGER PRIMARY KEY,
    PromotionID TEXT NOT NULL DEFAULT '',
    ServiceType TEXT NOT NULL DEFAULT '',
    ServicePeriod TEXT NOT NULL DEFAULT '',
    Description TEXT NOT NULL DEFAULT ''
);

-- The customers' services. Status 'R', 'N', 'O' and 'A' count as held services;
-- usage recorded under ParentServiceKey counts for the service as well.
CREATE TABLE IF NOT EXISTS tblService (
    ServiceKey INTEGER PRIMARY KEY,
    CustomerKey INTEGER,
    ServiceType TEXT NOT NULL DEFAULT '',
    Status TEXT NOT NULL DEFAULT '',
    StartDate TEXT,
    ParentServiceKey INTEGER
);
CREATE INDEX IF NOT EXISTS ixServiceCustomer ON tblService (CustomerKey, ServiceType, Status);

-- A service's answers to the service information codes.
CREATE TABLE IF NOT EXISTS tblServiceInfoResponse (
    ServiceInfoResponseKey INTEGER PRIMARY KEY,
    ServiceKey INTEGER,
    ServiceInfoCode TEXT NOT NULL DEFAULT '',
    Response TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS ixServiceInfoResponse ON tblServiceInfoResponse (ServiceKey, ServiceInfoCode);

-- Metered usage per service, unit type and day. ChargeStatus stays NULL until
-- the usage has been charged; the component then sets it to '1'.
CREATE TABLE IF NOT EXISTS tblUseSummary (
    UseSummaryKey INTEGER PRIMARY KEY,
    ServiceKey INTEGER NOT NULL,
    UnitType TEXT NOT NULL DEFAULT '',
    UseDate TEXT NOT NULL,
    Quantity REAL,
    ChargeStatus TEXT
);
CREATE INDEX IF NOT EXISTS ixUseSummary ON tblUseSummary (ServiceKey, UnitType, UseDate);

-- The customers' balances of units, one per balance type, and every posting to them.
CREATE TABLE IF NOT EXISTS tblUsageBalance (
    UsageBalanceKey INTEGER PRIMARY KEY,
    CustomerKey INTEGER NOT NULL,
    BalanceType TEXT NOT NULL DEFAULT '',
    CurrentBalance REAL NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX IF NOT EXISTS ixUsageBalance ON tblUsageBalance (CustomerKey, BalanceType);

CREATE TABLE IF NOT EXISTS tblUsageBalanceHistory (
    UsageBalanceHistoryKey INTEGER PRIMARY KEY,
    CustomerKey INTEGER NOT NULL,
    BalanceType TEXT NOT NULL DEFAULT '',
    PostDate TEXT,
    CurrencyAmount NUMERIC,
    UnitAmount REAL
);
CREATE INDEX IF NOT EXISTS ixUsageBalanceHistory ON tblUsageBalanceHistory (CustomerKey, BalanceType);
