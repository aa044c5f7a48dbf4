/* A billing host in C: the same four calls as host.cpp (the calls of
   calls.csv) through the C interface <rating/rating.h>, their journal records
   printed one per line. Usage: host_c DATABASE-URL SETTINGS-FILE */
#include <stdio.h>

#include <rating/rating.h>

/* What the calls of a service differ in; the rest is March 2024, monthly, in dollars. */
struct call {
    int64_t customer_key;
    int64_t service_key;
    const char* service_id;
    const char* service_type;
    const char* service_start;
    const char* period_start;
    int rate_item_type;
    int prepaid;
    int new_service;
};

/* A line that began before March is rated from 1 March; one that began within the month has
   period_start equal to service_start and new_service 1, as service 2003 does from 18 March. */
static const struct call calls[] = {
    {1001, 2001, "ADA-FIBRE", "BROADBAND", "2023-11-01", "2024-03-01", RATING_PERIODIC, 1, 0},
    {1001, 2002, "555-0101", "VOICE", "2023-11-01", "2024-03-01", RATING_USAGE, 0, 0},
    {1002, 2003, "BROOK-FIBRE", "BROADBAND", "2024-03-18", "2024-03-18", RATING_ONE_TIME, 1, 1},
    {1005, 2008, "555-0505", "VOICE", "2024-03-10", "2024-03-10", RATING_PERIODIC, 0, 1},
};

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: host_c DATABASE-URL SETTINGS-FILE\n");
        return 2;
    }
    rating_database* database = NULL;
    rating_rater* rater = NULL;
    int exit_code = 1;
    if (rating_database_open(argv[1], &database) != RATING_OK || rating_rater_new(&rater) != RATING_OK) {
        fprintf(stderr, "host_c: %s\n", rating_last_error());
        goto done;
    }
    if (rating_rater_initialize(rater, database, argv[2], "host_c") != RATING_OK) {
        fprintf(stderr, "host_c: the rating component did not start:\n%s\n", rating_last_error());
        goto done;
    }
    /* What in the settings file is not read as written: worth a look, no reason to stop. */
    for (size_t i = 0; i < rating_settings_warning_count(rater); ++i)
        fprintf(stderr, "host_c: warning: %s, line %d: %s\n", argv[2], rating_settings_warning_line(rater, i),
                rating_settings_warning(rater, i));
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
        rating_request request;
        rating_request_init(&request);
        request.customer_key = calls[i].customer_key;
        request.currency = "USD";
        request.service_key = calls[i].service_key;
        request.service_id = calls[i].service_id;
        request.service_type = calls[i].service_type;
        request.service_period = "MONTHLY";
        request.service_start = calls[i].service_start;
        request.post_date = "2024-03-31";
        request.period_end_day = 31;
        request.period_end_day_null = 0;
        request.period_start = calls[i].period_start;
        request.period_end = "2024-03-31";
        request.total_days = 31;
        request.rate_item_type = calls[i].rate_item_type;
        request.prepaid = calls[i].prepaid;
        request.new_service = calls[i].new_service;
        rating_status status = rating_rate(rater, &request);
        if (status != RATING_OK) {
            fprintf(stderr, "host_c: rating service %lld failed (status %d): %s\n",
                    (long long)request.service_key, (int)status, rating_last_error());
            goto done;
        }
        for (size_t r = 0; r < rating_record_count(rater); ++r) printf("%s\n", rating_record(rater, r));
    }
    exit_code = 0;
done:
    rating_rater_free(rater); /* terminates it */
    rating_database_free(database);
    return exit_code;
}
