-- The demo catalogue: a small provider, Lakeside Telecom, with broadband,
-- home phone, mobile and business support services, and five customers whose
-- March 2024 bill shows every kind of charge. Loaded by `rater init --demo`
-- (built into rater); portable SQL for both the SQLite and the PostgreSQL schema.
--
-- What each customer shows (see examples/demo/calls.csv):
--   1001 Ada      broadband: prepaid plan, extra addresses over quantity tiers;
--                 home phone: arrears line, call minutes by day, a bundle of
--                 100 prepaid minutes posted to her minute balance
--   1002 Brook    new broadband customer from 18 March: setup fee, a free first
--                 period whose left-over days are handed back for April
--   1003 Cyril    broadband with the SPRING24 promotion (25% off periods 2-4,
--                 its own service type name); mobile line with a data add-on
--                 whose usage is partly recorded under the mobile line (parent)
--   1004 Dunmore  business support in EUR, raised to the contract minimum
--   1005 Esme     home phone from 10 March: prorated line, call minutes by day

-- Accounts the charges post to.
INSERT INTO tblAccount (AccountCode, Description, AccountType, Status) VALUES
    ('4000', 'Broadband plans', 'Revenue', 'A'),
    ('4010', 'Setup fees', 'Revenue', 'A'),
    ('4020', 'Extra addresses', 'Revenue', 'A'),
    ('4100', 'Phone lines', 'Revenue', 'A'),
    ('4110', 'Call minutes', 'Revenue', 'A'),
    ('4120', 'Minute bundles', 'Revenue', 'A'),
    ('4200', 'Mobile lines', 'Revenue', 'A'),
    ('4210', 'Mobile data', 'Revenue', 'A'),
    ('4300', 'Business support', 'Revenue', 'A'),
    ('4999', 'Old promotions (closed)', 'Revenue', 'C');

-- Amounts in descriptions use the currency's display format: positive;negative.
INSERT INTO tblCurrency (CurrencyCode, Description, DecimalPlaces, EditFormat, DisplayFormat, ReportFormat, BillFormat) VALUES
    ('USD', 'US dollar', 2, '0.00', '$#,##0.00;($#,##0.00)', '#,##0.00', '$#,##0.00'),
    ('EUR', 'Euro', 2, '0.00', '#,##0.00 "EUR";-#,##0.00 "EUR"', '#,##0.00', '#,##0.00 "EUR"');

-- Monthly billing; the calls say on which day of the month periods end.
INSERT INTO tblServicePeriod (ServicePeriod, ServiceInterval, ServiceIntervalUnit) VALUES
    ('MONTHLY', 1, 'M'),
    ('QUARTERLY', 3, 'M');

INSERT INTO tblServiceType (ServiceType, Description) VALUES
    ('BROADBAND', 'Fibre broadband'),
    ('VOICE', 'Home phone'),
    ('MOBILE', 'Mobile line'),
    ('DATA', 'Mobile data add-on'),
    ('SUPPORT', 'Business support');

-- Unit types of metered usage: the description and unit name word the usage lines.
INSERT INTO tblUnitType (UnitType, Description, UnitName) VALUES
    ('MIN', 'Calls', 'min'),
    ('GB', 'Mobile data', 'GB');

-- Questions a service answers: how many addresses it has, and a contract minimum.
INSERT INTO tblServiceInfo (ServiceInfoCode, Description) VALUES
    ('IPADDR', 'addresses'),
    ('MINFROM', 'First period of the contract minimum'),
    ('MINTO', 'Last period of the contract minimum (0 = no end)'),
    ('MINAMT', 'Contract minimum per period');

INSERT INTO tblRate (RateID, Description, Notes, CurrencyCode) VALUES
    ('FIBRE', 'Fibre broadband', 'First period free; setup fee in period 1', 'USD'),
    ('SPRING24', 'Spring 2024 promotion', '25% off the plan in periods 2 to 4', 'USD'),
    ('PHONE', 'Home phone', 'Line in arrears, minutes by day, minute bundle', 'USD'),
    ('MOBILE', 'Mobile line', '', 'USD'),
    ('DATA', 'Mobile data', 'First 5 GB included, then tiers', 'USD'),
    ('SUPPORT-EU', 'Business support', 'Raised to the contract minimum', 'EUR');

-- Which rates price a service: '' matches any value. A service with promotion
-- SPRING24 matches both broadband maps and gets the items of both rates.
INSERT INTO tblRateMap (ServiceType, ServicePeriod, PackageID, PromotionID, RateID) VALUES
    ('BROADBAND', 'MONTHLY', '', '', 'FIBRE'),
    ('BROADBAND', 'MONTHLY', '', 'SPRING24', 'SPRING24'),
    ('VOICE', 'MONTHLY', '', '', 'PHONE'),
    ('MOBILE', 'MONTHLY', '', '', 'MOBILE'),
    ('DATA', 'MONTHLY', '', '', 'DATA'),
    ('SUPPORT', 'MONTHLY', '', '', 'SUPPORT-EU');

-- The promotion shows broadband under its own name on the customer's charges.
INSERT INTO tblPromotionServiceTypeMap (PromotionID, ServiceType, ServicePeriod, Description) VALUES
    ('SPRING24', 'BROADBAND', '', 'Fibre broadband, spring offer');

-- Rate items. Every item is active (Status 0) from 2020-01-01; StartRatePeriod
-- and EndRatePeriod give the billing periods in which it applies (NULL end: no
-- end). RateItemType: 1 balance posting, 2 one-time, 3 periodic, 4 usage,
-- 5 percentage modifier, 6 category minimum.

-- One-time setup fee, charged in the first period only.
INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, RateCategory,
        StartRatePeriod, EndRatePeriod, PrepaidFlag, AccountCode, CurrencyAmount) VALUES
    ('FIBRE', 10, 'Installation and router', '2', 0, '2020-01-01', 'SETUP', 1, 1, TRUE, '4010', 99.00);

-- Prepaid monthly plan, prorated over partial periods; from period 2 on, so the
-- first period is free and its unused days are handed back to the host.
INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, RateCategory,
        StartRatePeriod, PrepaidFlag, ProrateFlag, AccountCode, CurrencyAmount) VALUES
    ('FIBRE', 20, 'Fibre 100 plan', '3', 0, '2020-01-01', 'PLAN', 2, TRUE, TRUE, '4000', 49.95);

-- Extra addresses: the service's IPADDR answer is the number of addresses; the
-- first is included, addresses 2 to 4 cost 5.00 each, every further one 4.00.
INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, StartRatePeriod,
        PrepaidFlag, ProrateFlag, UseQuantityFlag, QuantityInfoCode, QuantityMinimum, QuantityMaximum,
        QuantityIncrement, AccountCode, CurrencyAmount) VALUES
    ('FIBRE', 30, 'Extra addresses', '3', 0, '2020-01-01', 1, TRUE, TRUE, TRUE, 'IPADDR', 1, 4, 1, '4020', 5.00),
    ('FIBRE', 31, 'Extra addresses', '3', 0, '2020-01-01', 1, TRUE, TRUE, TRUE, 'IPADDR', 4, 0, 1, '4020', 4.00);

-- The promotion: 25% off every PLAN charge in periods 2 to 4.
INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, RateCategory,
        StartRatePeriod, EndRatePeriod, CurrencyAmountModifier) VALUES
    ('SPRING24', 10, 'Spring offer: 25% off', '5', 0, '2020-01-01', 'PLAN', 2, 4, 25);

-- Home phone: the line is billed in arrears (not prepaid) and prorated; calls
-- are charged per minute, day by day; a bundle of 100 prepaid minutes is posted
-- to the customer's MINUTES balance every period.
INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, RateCategory,
        StartRatePeriod, PrepaidFlag, ProrateFlag, AccountCode, CurrencyAmount) VALUES
    ('PHONE', 10, 'Phone line', '3', 0, '2020-01-01', 'LINE', 1, FALSE, TRUE, '4100', 15.00);
INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, StartRatePeriod,
        UnitType, CalcByDayFlag, UnitMinimum, UnitIncrement, AccountCode, CurrencyAmount) VALUES
    ('PHONE', 20, 'Calls', '4', 0, '2020-01-01', 1, 'MIN', TRUE, 0, 1, '4110', 0.05);
INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, StartRatePeriod,
        PrepaidFlag, BalanceType, UnitAmount, AccountCode, CurrencyAmount) VALUES
    ('PHONE', 30, '100 prepaid minutes', '1', 0, '2020-01-01', 1, TRUE, 'MINUTES', 100, '4120', 5.00);

-- Mobile line: prepaid, always charged in full.
INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, RateCategory,
        StartRatePeriod, PrepaidFlag, ProrateFlag, AccountCode, CurrencyAmount) VALUES
    ('MOBILE', 10, 'Mobile line', '3', 0, '2020-01-01', 'LINE', 1, TRUE, FALSE, '4200', 12.00);

-- Mobile data over the whole period, in unit tiers: the first 5 GB are
-- included, 5 to 20 GB cost 2.00 per started GB, beyond 20 GB 1.50.
INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, StartRatePeriod,
        UnitType, CalcByDayFlag, UnitMinimum, UnitMaximum, UnitIncrement, AccountCode, CurrencyAmount) VALUES
    ('DATA', 10, 'Data 5-20 GB', '4', 0, '2020-01-01', 1, 'GB', FALSE, 5, 20, 1, '4210', 2.00),
    ('DATA', 20, 'Data over 20 GB', '4', 0, '2020-01-01', 1, 'GB', FALSE, 20, 0, 1, '4210', 1.50);

-- Business support in EUR, billed in arrears; a category minimum raises the
-- SUPPORT charge to the contract minimum that the service's answers give.
INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, RateCategory,
        StartRatePeriod, PrepaidFlag, ProrateFlag, AccountCode, CurrencyAmount) VALUES
    ('SUPPORT-EU', 10, 'Support desk', '3', 0, '2020-01-01', 'SUPPORT', 1, FALSE, TRUE, '4300', 10.00);
INSERT INTO tblRateItem (RateID, Sequence, Description, RateItemType, Status, StartDate, StartRatePeriod,
        MinRateCategory, MinStartRatePeriodInfoCode, MinEndRatePeriodInfoCode, MinCurrencyAmountInfoCode) VALUES
    ('SUPPORT-EU', 20, 'Contract minimum', '6', 0, '2020-01-01', 1, 'SUPPORT', 'MINFROM', 'MINTO', 'MINAMT');

-- The customers' services (Status 'A': active). Service 2006, Cyril's data
-- add-on, has his mobile line 2005 as parent: data recorded under the line
-- counts for the add-on.
INSERT INTO tblService (ServiceKey, CustomerKey, ServiceType, Status, StartDate, ParentServiceKey) VALUES
    (2001, 1001, 'BROADBAND', 'A', '2023-11-01', NULL),
    (2002, 1001, 'VOICE', 'A', '2023-11-01', NULL),
    (2003, 1002, 'BROADBAND', 'A', '2024-03-18', NULL),
    (2004, 1003, 'BROADBAND', 'A', '2024-02-01', NULL),
    (2005, 1003, 'MOBILE', 'A', '2024-02-01', NULL),
    (2006, 1003, 'DATA', 'A', '2024-02-01', 2005),
    (2007, 1004, 'SUPPORT', 'A', '2023-06-01', NULL),
    (2008, 1005, 'VOICE', 'A', '2024-03-10', NULL);

-- Ada has 5 addresses; Dunmore's contract minimum is 25.00 from period 1, no end.
INSERT INTO tblServiceInfoResponse (ServiceKey, ServiceInfoCode, Response) VALUES
    (2001, 'IPADDR', '5'),
    (2007, 'MINFROM', '1'),
    (2007, 'MINTO', '0'),
    (2007, 'MINAMT', '25.00');

-- Metered usage of March 2024 (ChargeStatus NULL: not charged yet).
INSERT INTO tblUseSummary (ServiceKey, UnitType, UseDate, Quantity, ChargeStatus) VALUES
    (2002, 'MIN', '2024-03-04', 42, NULL),
    (2002, 'MIN', '2024-03-11', 17.5, NULL),
    (2002, 'MIN', '2024-03-19', 63, NULL),
    (2002, 'MIN', '2024-03-19', 8, NULL),
    (2006, 'GB', '2024-03-02', 4.25, NULL),
    (2006, 'GB', '2024-03-15', 9, NULL),
    (2005, 'GB', '2024-03-20', 10.5, NULL),
    (2008, 'MIN', '2024-03-12', 25, NULL),
    (2008, 'MIN', '2024-03-28', 31, NULL);

-- Ada's minute balance, which the bundle tops up.
INSERT INTO tblUsageBalance (CustomerKey, BalanceType, CurrentBalance) VALUES
    (1001, 'MINUTES', 35);
