// A minimal host: opens a database by URL, starts the component, rates one
// periodic call and prints the journal records. Usage: consumer_host URL SETTINGS
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include <rating/Database.h>
#include <rating/Date.h>
#include <rating/Error.h>
#include <rating/Main.h>
#include <rating/Value.h>

// Drives the rating library through its public headers: opens the database, initialises the
// component, rates one period, terminates and prints the records. Failures come either as a
// non-empty string from Initialize or RatePeriod, or as a thrown rating::Error; both end on stderr
// with exit code 1. A wrong argument count exits with 2.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: consumer_host URL SETTINGS\n";
        return 2;
    }
    try {
        rating::Main rater;
        std::string error = rater.Initialize(rating::openDatabase(argv[1]), argv[2], "consumer");
        if (!error.empty()) {
            std::cerr << error << "\n";
            return 1;
        }
        using rating::Date;
        using rating::Value;
        int16_t unusedFreeDays = 0;
        std::vector<std::string> records;
        error = rater.RatePeriod(Value(int32_t{1001}), "USD", Value(int32_t{2001}), "ADA-FIBRE", "BROADBAND",
                                 "MONTHLY", "", "", Value(Date::fromYmd(2023, 11, 1)), Value::null(),
                                 Date::fromYmd(2024, 3, 31), Value(int16_t{31}), Date::fromYmd(2024, 3, 1),
                                 Date::fromYmd(2024, 3, 31), 31, "3", true, false, unusedFreeDays, records);
        // Runs before the error is looked at, so a call that returned an error text is followed by
        // Terminate as well.
        rater.Terminate();
        if (!error.empty()) {
            std::cerr << error << "\n";
            return 1;
        }
        for (const std::string& record : records) std::cout << record << "\n";
        // One record alone counts as failure: the run succeeds from two records up.
        return records.size() > 1 ? 0 : 1;
    } catch (const rating::Error& e) {
        std::cerr << "error " << e.number() << ": " << e.description() << "\n";
        return 1;
    }
}
