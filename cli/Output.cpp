// Output: jsonl and records output, and the run summary.
#include "Output.h"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace rating::cli {
namespace {

const std::string kSeparator = "\t\t\t";

std::vector<std::string> splitFields(const std::string& record) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        const size_t at = record.find(kSeparator, from);
        if (at == std::string::npos) {
            fields.push_back(record.substr(from));
            return fields;
        }
        fields.push_back(record.substr(from, at - from));
        from = at + kSeparator.size();
    }
}

// The error text on standard error: its line breaks as plain newlines, later
// lines indented under the first.
std::string indented(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
        if (text[i] == '\n') out += "    ";
    }
    return out;
}

}  // namespace

std::vector<std::string> journalRecords(const std::vector<std::string>& strRecords) {
    if (strRecords.size() == 1 && strRecords[0].empty()) return {};
    return strRecords;
}

std::string jsonlLine(const CallResult& result) {
    // Written field by field to keep the published layout: keys in a fixed
    // order, ": " after a key and ", " between items.
    auto text = [](const std::string& s) {
        return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string line = "{\"call\": " + std::to_string(result.call);
    line += std::string(", \"ok\": ") + (result.ok ? "true" : "false");
    line += ", \"error\": " + text(result.error);
    line += std::string(", \"raised\": ") + (result.raised ? "true" : "false");
    line += ", \"unused_free_days\": " + std::to_string(result.unused_free_days);
    line += ", \"records\": [";
    for (size_t i = 0; i < result.records.size(); ++i) line += (i ? ", " : "") + text(result.records[i]);
    line += "]}";
    return line;
}

void writeCallResult(const CallResult& result, OutputFormat format, std::ostream& out, std::ostream& err) {
    if (format == OutputFormat::Jsonl) {
        out << jsonlLine(result) << '\n';
        return;
    }
    // A failed call's partial records are no journal to book: only its failure is shown.
    if (result.ok)
        for (const auto& r : result.records) out << r << '\n';
    if (!result.ok)
        err << "rater: call " << result.call << " (line " << result.line << ") "
            << (result.raised ? "raised an error" : "failed") << ": " << indented(result.error) << '\n';
}

void RunSummary::add(const CallResult& result) {
    ++calls;
    if (!result.ok) {
        // What a failed call returned is not booked, so it is not counted.
        ++failedCalls;
        return;
    }
    // An entry record gives the number of item records that follow it.
    int64_t itemsLeft = 0;
    for (const auto& record : result.records) {
        const auto fields = splitFields(record);
        if (itemsLeft > 0) {
            --itemsLeft;
            ++items;
            Money amount;
            if (!fields.empty() && Money::parse(fields.back(), amount)) {
                Money& total = totals[result.currency];
                total += amount;
            }
            continue;
        }
        ++entries;
        itemsLeft = fields.empty() ? 0 : std::atoll(fields.back().c_str());
    }
}

std::string summaryAmount(Money amount) {
    std::string s = amount.toString();
    const size_t point = s.find('.');
    if (point == std::string::npos) return s + ".00";
    if (s.size() - point - 1 < 2) s.append(2 - (s.size() - point - 1), '0');
    return s;
}

std::string RunSummary::text(std::chrono::duration<double> elapsed) const {
    std::string out;
    char line[160];
    auto row = [&](const std::string& label, const std::string& value) {
        std::snprintf(line, sizeof line, "  %-14s %s\n", label.c_str(), value.c_str());
        out += line;
    };
    out += dryRun ? "rater summary (dry run: every database write was rolled back)\n" : "rater summary\n";
    row("calls", std::to_string(calls));
    row("failed calls", std::to_string(failedCalls));
    row("entries", std::to_string(entries));
    row("items", std::to_string(items));
    if (totals.empty()) row("total", "none");
    for (const auto& [currency, amount] : totals) row("total " + currency, summaryAmount(amount));
    char seconds[48];
    std::snprintf(seconds, sizeof seconds, "%.3f s", elapsed.count());
    row("time taken", seconds);
    return out;
}

}  // namespace rating::cli
