// A billing host in C++: starts the rating component on a database with a
// settings file, rates four calls of March 2024 (the calls of calls.csv) and
// prints their journal records, one per line. Made for the demo catalogue:
//   rater init --db sqlite:demo.db --demo
//   host sqlite:demo.db examples/demo/rating.ini
#include <chrono>
#include <iostream>
#include <string>

#include <rating/Database.h>
#include <rating/Error.h>
#include <rating/Formatters.h>
#include <rating/Main.h>
#include <rating/Money.h>
#include <rating/Request.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: host DATABASE-URL SETTINGS-FILE\n";
        return 2;
    }
    using namespace std::chrono;
    using rating::RateItemType;
    // What the four calls differ in; all rate March 2024, monthly, in dollars.
    struct Call {
        int customer, service;
        const char *id, *type;
        year_month_day serviceStart, periodStart;
        RateItemType kind;
        bool prepaid, newService;
    };
    const Call calls[] = {
        // Ada's fibre line: the plan and the extra addresses, paid in advance; her phone calls.
        {1001, 2001, "ADA-FIBRE", "BROADBAND", 2023y / 11 / 1, 2024y / 3 / 1, RateItemType::Periodic, true,
         false},
        {1001, 2002, "555-0101", "VOICE", 2023y / 11 / 1, 2024y / 3 / 1, RateItemType::Usage, false, false},
        // Brook's new fibre line: the installation. Esme's new phone line from the 10th.
        {1002, 2003, "BROOK-FIBRE", "BROADBAND", 2024y / 3 / 18, 2024y / 3 / 18, RateItemType::OneTime, true,
         true},
        {1005, 2008, "555-0505", "VOICE", 2024y / 3 / 10, 2024y / 3 / 10, RateItemType::Periodic, false,
         true},
    };

    try {
        rating::Main rater;
        const std::string error = rater.Initialize(rating::openDatabase(argv[1]), argv[2], "host");
        if (!error.empty()) {
            std::cerr << "host: the rating component did not start:\n" << error << '\n';
            return 1;
        }
        rating::Money total;
        for (const Call& c : calls) {
            rating::RateRequest call;
            call.customerKey = c.customer;
            call.currency = "USD";
            call.serviceKey = c.service;
            call.serviceId = c.id;
            call.serviceType = c.type;
            call.servicePeriod = "MONTHLY";
            call.serviceStart = rating::Date::fromYmd(c.serviceStart);
            call.postDate = call.periodEnd = rating::Date::fromYmd(2024y / 3 / 31);
            call.periodEndDay = 31;
            call.periodStart = rating::Date::fromYmd(c.periodStart);
            call.totalDays = 31;
            call.rateItemType = c.kind;
            call.prepaid = c.prepaid;
            call.newService = c.newService;
            const rating::RateResult result = rater.rate(call);
            if (!result.ok) {
                // A failed call wrote nothing to the database; its records are no journal.
                std::cerr << "host: rating service " << call.serviceKey << " failed: " << result.error
                          << '\n';
                return 1;
            }
            for (const std::string& record : result.records) std::cout << record << '\n';
            for (const rating::JournalEntry& entry : result.journal) total += entry.total();
        }
        rater.Terminate();
        std::cerr << "host: " << std::size(calls) << " calls rated, total " << total << '\n';
        return 0;
    } catch (const rating::Error& e) {
        // openDatabase raises when the database cannot be opened.
        std::cerr << "host: error " << e.number() << ": " << e.description() << '\n';
        return 1;
    }
}
