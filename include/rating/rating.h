/* rating.h: the C interface of the rating library, for hosts written in C or
   in any language that calls C. A host opens a database by URL, starts a
   rater on it with a settings file, rates one call at a time from a request
   struct and reads the journal records of the last call.

   Errors: every function that can fail returns a rating_status; RATING_OK (0)
   is success. After a failure, rating_last_error() gives the reason as text
   and rating_last_error_number() the number of the error behind it (0 when
   there is none). No C++ exception ever leaves these functions.

   Threads: a rater works on the per-thread state of the component (as the C++
   class rating::Main does): all raters of one thread share one state, and a
   rater is used on the thread that initialized it, one call at a time. To rate
   in parallel, give each thread its own database handle and its own rater.
   The last error is kept per thread as well. The catalogue (the reference
   tables) is loaded once per process and shared by the raters of every
   thread; rating_rater_reload loads it again (see rating/Main.h).

   Strings are UTF-8, NUL-terminated, and owned by the library when it returns
   them; the host's strings are copied before a function returns. */
#ifndef RATING_RATING_H
#define RATING_RATING_H
#pragma GCC visibility push(default) /* exported from a shared librating */

#include <stddef.h>
#include <stdint.h>

#include <rating/Version.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum rating_status {
    RATING_OK = 0,
    /* A NULL handle or pointer, a text that is no date, a number out of
       range. */
    RATING_INVALID_ARGUMENT = 1,
    /* The database could not be opened. */
    RATING_OPEN_FAILED = 2,
    /* Initialize, or a reload of the catalogue, failed: the last error is
       its error text. */
    RATING_INITIALIZE_FAILED = 3,
    /* The rating call failed: the last error is its error text. */
    RATING_RATE_FAILED = 4,
    /* The rating call raised an error (an arithmetic failure in the rating, a
       failed database call): the last error is "Error N: description" and
       rating_last_error_number() is N. Its database writes were undone. */
    RATING_RATE_RAISED = 5,
    RATING_OUT_OF_MEMORY = 6,
    /* Any other failure inside the library. */
    RATING_INTERNAL_ERROR = 7
} rating_status;

/* Opaque handles. */
typedef struct rating_database rating_database;
typedef struct rating_rater rating_rater;

/* The kinds of rate items a call rates. */
enum { RATING_BALANCE_POSTING = 1, RATING_ONE_TIME = 2, RATING_PERIODIC = 3, RATING_USAGE = 4 };

/* One rating call: the arguments of Main::RatePeriod in its order. Dates are
   text, "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS". A NULL text is "" (an optional
   date: none). Fill it with rating_request_init first, then set the fields. */
typedef struct rating_request {
    int64_t customer_key;
    const char* currency;
    int64_t service_key;
    int service_key_null; /* nonzero: the service key is Null */
    const char* service_id;
    const char* service_type;
    const char* service_period;
    const char* package;
    const char* promotion;
    const char* service_start; /* NULL or "": none */
    const char* service_end;   /* NULL or "": none */
    const char* post_date;
    int period_end_day;      /* day of month on which monthly periods end */
    int period_end_day_null; /* nonzero: no such day (Null) */
    const char* period_start;
    const char* period_end;
    int total_days;       /* days of a full billing cycle, 16-bit range */
    int rate_item_type;   /* RATING_BALANCE_POSTING ... RATING_USAGE */
    int prepaid;          /* nonzero: true */
    int new_service;      /* nonzero: true */
    int unused_free_days; /* free days left over from the earlier periods */
} rating_request;

/* The version of the library the program runs with ("0.1.0"); the header's is
   RATING_VERSION_STRING. */
const char* rating_version(void);

/* The reason for the last failure of a rating function on this thread; "" when
   none failed yet. Valid until the next failing call on this thread. */
const char* rating_last_error(void);
/* The number of the error behind the last failure (a raised error's number, a
   database's own error number), or 0. */
int32_t rating_last_error_number(void);

/* Sets every field to its default: keys 0, texts NULL, no optional date, no
   period end day, rate_item_type RATING_PERIODIC, flags and numbers 0. */
void rating_request_init(rating_request* request);

/* Opens a database: "sqlite:PATH", a bare path, ":memory:" or
   "postgresql://..." (when the library has PostgreSQL support). An SQLite file
   must exist: a missing one fails with "cannot open the database URL: no such
   file" and number 53 (no file is made). On success *database is the handle;
   on failure it is NULL, the status is RATING_OPEN_FAILED, the last error
   names the database and its number is not 0. A password in the URL never
   appears in the error text. */
rating_status rating_database_open(const char* url, rating_database** database);
/* The same, creating an SQLite database file that does not exist (empty). */
rating_status rating_database_create(const char* url, rating_database** database);
/* Releases the handle. A rater initialized with it keeps the database open
   until it terminates. NULL is accepted and does nothing. */
void rating_database_free(rating_database* database);

/* Creates a rater (*rater; NULL on failure). */
rating_status rating_rater_new(rating_rater** rater);
/* Starts the rater on a database with a settings file (Main::initialize);
   user_id may be NULL. The settings file must exist and be text: an empty
   path, a missing file (number 53), a folder, an unreadable file or one of
   bytes that are no text (number 75) fail with RATING_INITIALIZE_FAILED and
   "Initialize failed: cannot read the settings file PATH: reason", and
   nothing is started. When start-up fails: RATING_INITIALIZE_FAILED, the last
   error "Initialize failed on the database URL: " and Initialize's error text,
   its number that of the first error the text names (1000 when none). On
   RATING_OK, what the settings check found in the file (a misspelt key, a
   value out of range...) is listed by rating_settings_warning*. */
rating_status rating_rater_initialize(rating_rater* rater, rating_database* database,
                                      const char* settings_path, const char* user_id);
/* The settings warnings of the rater's last initialize: their count, the text
   of warning i ("[Rating] PeriodJournalDescripton: did you mean
   PeriodJournalDescription?"; NULL past the end) and the file line it is on
   (0 past the end). Valid until the next initialize or rating_rater_free. */
size_t rating_settings_warning_count(const rating_rater* rater);
const char* rating_settings_warning(const rating_rater* rater, size_t index);
int rating_settings_warning_line(const rating_rater* rater, size_t index);
/* Rates one call. RATING_OK: the records of its journal can be read; a failed
   call leaves no records. The unused free days are set either way. Before a
   successful initialize (or after terminate) the call fails with
   RATING_RATE_FAILED and "Rating component is not initialized." */
rating_status rating_rate(rating_rater* rater, const rating_request* request);
/* The journal records of the last call (0 when it wrote none or failed), and
   record i (0-based; NULL past the end). A record is valid until the next
   rating_rate, rating_rater_terminate or rating_rater_free on this rater. */
size_t rating_record_count(const rating_rater* rater);
const char* rating_record(const rating_rater* rater, size_t index);
/* The free days left over for the next period after the last call. */
int rating_unused_free_days(const rating_rater* rater);
/* Loads the catalogue (the reference tables) again through the rater's
   database and prepares its statements again (Main::ReloadCatalogue). On
   success every rater of the process rates with the new catalogue, this one
   at once and the others from their next rating_rate. On failure the old
   catalogue stays and the status is RATING_INITIALIZE_FAILED with the error
   text (before a successful initialize: "Rating component is not
   initialized."). */
rating_status rating_rater_reload(rating_rater* rater);
/* Releases the database of the thread's raters (Main::Terminate). */
void rating_rater_terminate(rating_rater* rater);
/* Terminates the rater when it is initialized, and releases it. NULL is
   accepted and does nothing. */
void rating_rater_free(rating_rater* rater);

#ifdef __cplusplus
}
#endif

#pragma GCC visibility pop
#endif /* RATING_RATING_H */
