// Output: jsonl, records, table and csv output, and the run summary.
#include "Output.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "Calls.h"
#include "core/Text.h"

namespace rating::cli {
namespace {

// Fields are parted by three tabs in a row, so a single tab inside a description does not split
// it.
const std::string kSeparator = "\t\t\t";

// Gives at least one field: an empty record yields one empty string. Two separators in a row yield
// an empty field between them, which keeps the later fields at their positions; the callers read
// them by index.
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

// Entry and item records have these many fields.
constexpr size_t kEntryFields = 11;
// Csv rows are padded or cut to these counts, while the table shows a record of another size as
// plain text.
constexpr size_t kItemFields = 4;

// Walks a call's journal: entry(fields) for each entry record, item(entry, fields)
// for each of the item records that follow it (its last field gives their number).
template <typename Entry, typename Item>
void walkJournal(const std::vector<std::string>& records, Entry&& entry, Item&& item) {
    // Above 0 while the next records still belong to the last entry. An entry whose last field is
    // 2 makes the next two records its items, and the third after it a new entry.
    int64_t itemsLeft = 0;
    std::vector<std::string> entryFields;
    for (const auto& record : records) {
        auto fields = splitFields(record);
        // Tested before any count is read, so the last field of an item, its amount, is not taken
        // for a number of items.
        if (itemsLeft > 0) {
            --itemsLeft;
            item(entryFields, fields);
            continue;
        }
        // atoll gives 0 for text that does not start with a number, and a count of 0 or less makes
        // the next record an entry.
        itemsLeft = fields.empty() ? 0 : std::atoll(fields.back().c_str());
        // Kept outside the loop because the item callbacks get the fields of their entry; the
        // count has to be read before this move.
        entryFields = std::move(fields);
        entry(entryFields);
    }
}

// The error text on standard error: its line breaks as plain newlines, later
// lines indented under the first.
std::string indented(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Drops a carriage return that stands right before a newline; one standing alone is kept.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
        if (text[i] == '\n') out += "    ";
    }
    return out;
}

// Shared by the records, csv and table formats, whose failures go to err so that out holds just
// the journal; jsonl puts the failure in its own line instead.
void writeFailure(const CallResult& result, std::ostream& err) {
    err << "rater: call " << result.call << " (line " << result.line << ") "
        << (result.raised ? "raised an error" : "failed") << ": " << indented(result.error) << '\n';
}

// A key as a JSON value: a number, or null for Null (and Empty).
std::string jsonKey(const Value& key) {
    // The type decides the JSON form: whole numbers as they are, Null and Empty as null, and other
    // types as a quoted string of their text.
    switch (key.type()) {
        case Value::Type::Int16:
        case Value::Type::Int32:
            return std::to_string(key.toInt32());
        case Value::Type::Double: {
            char text[32];
            // No decimals and no exponent: a key of 3000000000 held as a Double is written
            // 3000000000, not 3e+09.
            std::snprintf(text, sizeof text, "%.0f", key.toDouble());
            return text;
        }
        case Value::Type::Null:
        case Value::Type::Empty:
            return "null";
        default:
            // The replace handler matters: with the default one, dump throws on bytes that are not
            // UTF-8.
            return nlohmann::json(key.toText())
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

// The number of decimals an amount's shortest text has.
int decimalsOf(Money amount) {
    // An amount shown as 12.5 gives 1, and one shown as 12 gives 0.
    const std::string s = amount.toString();
    const size_t point = s.find('.');
    return point == std::string::npos ? 0 : static_cast<int>(s.size() - point - 1);
}

// An amount with exactly that many decimals (at most 4, the precision of Money).
std::string fixedAmount(Money amount, int decimals) {
    // Pads with zeros and does not cut, so decimals must be at least what the amount itself needs;
    // Table::write raises its count before it calls this. With 4 decimals, 12.5 becomes 12.5000.
    std::string s = amount.toString();
    size_t point = s.find('.');
    // A whole amount first gets its point, so that the padding below counts from it: 12 becomes
    // "12." with 0 decimals present, then 12.00 for 2.
    if (point == std::string::npos) {
        if (decimals == 0) return s;
        s += '.';
        point = s.size() - 1;
    }
    const int have = static_cast<int>(s.size() - point - 1);
    if (have < decimals) s.append(static_cast<size_t>(decimals - have), '0');
    return s;
}

// Text that is no amount becomes a default Money, so the item keeps its row in the table.
// RunSummary::add leaves such an item out of its totals instead.
Money parsedAmount(const std::string& text) {
    Money amount;
    return Money::parse(text, amount) ? amount : Money();
}

// ---- csv ------------------------------------------------------------------

const char* const kCsvHeader =
    "call,line,rate_item_type,currency,post_date,period_start,period_end,customer_key,service_key,journal_"
    "code,"
    "entry_kind,entry_description,negative_total,positive_total,item_count,item_post_date,account,"
    "item_description,amount";

// One CSV field: quoted when it holds a separator, a quote or a line break;
// text that a spreadsheet would run as a formula gets a ' in front.
std::string csvField(const std::string& text, bool guardFormula) {
    // The guard goes in before the quoting, so the ' ends up inside the quotes. Callers ask for it
    // on text columns alone: on an amount such as -3.25 it would turn the number into text.
    std::string value = text;
    if (guardFormula && !value.empty() &&
        (value[0] == '=' || value[0] == '+' || value[0] == '-' || value[0] == '@' || value[0] == '\t' ||
         value[0] == '\r'))
        value.insert(value.begin(), '\'');
    // A field without a comma, quote or line break is written bare.
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string quoted = "\"";
    // A quote inside the field is doubled, so a"b is written "a""b".
    for (char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// Writes rows through walkJournal: an entry that announces items waits and is repeated on the row
// of each item, while one without items gets its own row at once.
void writeCsvRows(const CallResult& result, std::ostream& out) {
    const auto row = [&](const std::vector<std::string>& entry, const std::vector<std::string>* item) {
        std::string line = std::to_string(result.call) + "," + std::to_string(result.line) + "," +
                           csvField(result.rate_item_type, false) + "," + csvField(result.currency, false);
        // Missing fields become empty and surplus ones are dropped, so a row has 4 + 11 + 4 = 19
        // columns like kCsvHeader, whatever the record holds.
        for (size_t i = 0; i < kEntryFields; ++i) {
            const bool text = i == 7;  // the description
            line += "," + csvField(i < entry.size() ? entry[i] : std::string(), text);
        }
        // A null item gives four empty fields, which keeps the column count for an entry without
        // items.
        for (size_t i = 0; i < kItemFields; ++i) {
            const bool text = i == 1 || i == 2;  // account, description
            line += "," + csvField(item && i < item->size() ? (*item)[i] : std::string(), text);
        }
        out << line << "\r\n";
    };
    walkJournal(
        result.records,
        [&](const std::vector<std::string>& entry) {
            // The same count that walkJournal reads. Without this test an entry with items would
            // get an extra row of its own.
            if (!entry.empty() && std::atoll(entry.back().c_str()) <= 0) row(entry, nullptr);
        },
        [&](const std::vector<std::string>& entry, const std::vector<std::string>& item) {
            row(entry, &item);
        });
}

}  // namespace

// ---- table ----------------------------------------------------------------

struct OutputWriter::Table {
    // Indexes into Line::cells. The order must match the header row and the alignment flags in
    // write, and kColumns the number of names.
    enum Column {
        kCall,
        kLine,
        kCustomer,
        kService,
        kKind,
        kPosted,
        kPeriod,
        kAccount,
        kDescription,
        kAmount
    };
    static constexpr size_t kColumns = 10;
    using Row = std::array<std::string, kColumns>;
    // The amount stays a Money until write, because the number of decimals is known only after the
    // last call has been added.
    struct Line {
        Row cells;
        bool hasAmount = false;
        Money amount;
    };
    std::vector<Line> lines;
    Totals byCustomer;
    Totals byAccount;
    // Starts at 2 and only grows, as amounts with more decimals come in.
    int decimals = 2;

    void add(const CallResult& result) {
        walkJournal(
            result.records,
            [&](const std::vector<std::string>& e) {
                Line line;
                line.cells[kCall] = std::to_string(result.call);
                line.cells[kLine] = std::to_string(result.line);
                // The fields are read by index only when the record has the expected size; any
                // other record is shown whole in the description column.
                if (e.size() == kEntryFields) {
                    line.cells[kCustomer] = e[3];
                    line.cells[kService] = e[4];
                    line.cells[kKind] = e[6];
                    line.cells[kPosted] = e[0];
                    line.cells[kPeriod] = e[1] + "-" + e[2];
                    line.cells[kDescription] = e[7];
                } else {
                    line.cells[kDescription] = join(e);
                }
                lines.push_back(std::move(line));
            },
            [&](const std::vector<std::string>& e, const std::vector<std::string>& item) {
                Line line;
                if (item.size() == kItemFields) {
                    line.cells[kPosted] = item[0];
                    line.cells[kAccount] = item[1];
                    // The two blanks indent the item under its entry.
                    line.cells[kDescription] = "  " + item[2];
                    line.hasAmount = true;
                    line.amount = parsedAmount(item[3]);
                    decimals = std::max(decimals, decimalsOf(line.amount));
                    // The customer comes from the entry, as an item record has no such field. An
                    // entry of unexpected size puts its items under an empty key.
                    byCustomer.add(e.size() == kEntryFields ? e[3] : std::string(), result.currency,
                                   line.amount);
                    byAccount.add(item[1], result.currency, line.amount);
                } else {
                    line.cells[kDescription] = "  " + join(item);
                }
                lines.push_back(std::move(line));
            });
    }

    static std::string join(const std::vector<std::string>& fields) {
        std::string s;
        for (size_t i = 0; i < fields.size(); ++i) s += (i ? " " : "") + fields[i];
        return s;
    }

    // Rows of cells, aligned: the columns in rightAligned to the right, the
    // others to the left, two blanks between columns, no blanks at the end.
    static void writeAligned(std::ostream& out, const std::vector<std::vector<std::string>>& rows,
                             const std::vector<bool>& rightAligned) {
        // Widths count UTF-8 characters rather than bytes, so accented names do not shift the
        // columns. A row may have no more cells than rightAligned has flags.
        std::vector<size_t> width(rightAligned.size(), 0);
        for (const auto& r : rows)
            for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], utf8Length(r[c]));
        for (const auto& r : rows) {
            std::string text;
            for (size_t c = 0; c < r.size(); ++c) {
                // The width is the largest length in the column, so this unsigned subtraction
                // cannot wrap.
                const std::string pad(width[c] - utf8Length(r[c]), ' ');
                if (c) text += "  ";
                text += rightAligned[c] ? pad + r[c] : r[c] + pad;
            }
            while (!text.empty() && text.back() == ' ') text.pop_back();
            out << text << '\n';
        }
    }

    void writeTotals(std::ostream& out, const char* title, const char* keyName, const Totals& totals) const {
        out << '\n' << title << '\n';
        std::vector<std::vector<std::string>> rows{{keyName, "CURRENCY", "AMOUNT"}};
        for (const auto& [key, amount] : totals.byKey())
            rows.push_back({key.first, key.second, fixedAmount(amount, decimals)});
        writeAligned(out, rows, {false, false, true});
    }

    // Settles the decimals first, over the totals as well as the items, because fixedAmount only
    // pads and the amounts would not line up otherwise. Then it fills the amount cells and prints
    // the journal and both totals.
    void write(std::ostream& out) {
        for (const auto& t : {&byCustomer, &byAccount})
            for (const auto& [key, amount] : t->byKey()) decimals = std::max(decimals, decimalsOf(amount));
        std::vector<std::vector<std::string>> rows{{"CALL", "LINE", "CUSTOMER", "SERVICE", "KIND", "POSTED",
                                                    "PERIOD", "ACCOUNT", "DESCRIPTION", "AMOUNT"}};
        for (auto& line : lines) {
            // Entry lines, and items that could not be split as expected, keep an empty amount
            // cell.
            if (line.hasAmount) line.cells[kAmount] = fixedAmount(line.amount, decimals);
            rows.emplace_back(line.cells.begin(), line.cells.end());
        }
        writeAligned(out, rows, {true, true, false, false, false, false, false, false, false, true});
        if (lines.empty()) out << "(no journal entries)\n";
        writeTotals(out, "TOTALS BY CUSTOMER", "CUSTOMER", byCustomer);
        writeTotals(out, "TOTALS BY ACCOUNT", "ACCOUNT", byAccount);
    }
};

// The described flag is what makes jsonlLine add the last four fields. RunSummary::add uses
// currency and service_type as keys for its totals, so they need to be set by then.
void describeCall(CallResult& result, const Call& call) {
    result.line = call.line;
    result.currency = call.currency;
    result.customer_key = call.customer_key;
    result.service_key = call.service_key;
    result.rate_item_type = call.rate_item_type;
    result.service_type = call.service_type;
    result.described = true;
}

std::vector<std::string> journalRecords(const std::vector<std::string>& strRecords) {
    // Only a list of exactly one empty string counts as no journal; any other list is returned as
    // it is.
    if (strRecords.size() == 1 && strRecords[0].empty()) return {};
    return strRecords;
}

std::string jsonlLine(const CallResult& result) {
    // Written field by field to keep the published layout: keys in a fixed
    // order, ": " after a key and ", " between items.
    auto text = [](const std::string& s) {
        // JSON escaping turns the line breaks inside a text into \n or \r, which keeps the object
        // on one line.
        return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string line = "{\"call\": " + std::to_string(result.call);
    line += std::string(", \"ok\": ") + (result.ok ? "true" : "false");
    line += ", \"error\": " + text(result.error);
    line += std::string(", \"raised\": ") + (result.raised ? "true" : "false");
    line += ", \"unused_free_days\": " + std::to_string(result.unused_free_days);
    line += ", \"records\": [";
    for (size_t i = 0; i < result.records.size(); ++i) line += (i ? ", " : "") + text(result.records[i]);
    line += "]";
    if (result.described) {
        line += ", \"line\": " + std::to_string(result.line);
        line += ", \"customer_key\": " + jsonKey(result.customer_key);
        line += ", \"service_key\": " + jsonKey(result.service_key);
        line += ", \"rate_item_type\": " + text(result.rate_item_type);
    }
    line += "}";
    return line;
}

// For jsonl nothing goes to err, as the line itself carries the error. The other path writes plain
// records, so write sends just Jsonl and Records here.
void writeCallResult(const CallResult& result, OutputFormat format, std::ostream& out, std::ostream& err) {
    if (format == OutputFormat::Jsonl) {
        out << jsonlLine(result) << '\n';
        return;
    }
    // A failed call's partial records are no journal to book: only its failure is shown.
    if (result.ok)
        for (const auto& r : result.records) out << r << '\n';
    if (!result.ok) writeFailure(result, err);
}

// The table exists for the Table format alone; write and finish test the same format before they
// use it.
OutputWriter::OutputWriter(OutputFormat format, std::ostream& out, std::ostream& err)
    : format_(format), out_(out), err_(err) {
    if (format_ == OutputFormat::Table) table_ = std::make_unique<Table>();
}

// Defined here because the unique_ptr must see the complete Table to delete it, and the header
// only declares that type.
OutputWriter::~OutputWriter() = default;

void OutputWriter::write(const CallResult& result) {
    switch (format_) {
        case OutputFormat::Jsonl:
        case OutputFormat::Records:
            writeCallResult(result, format_, out_, err_);
            return;
        case OutputFormat::Csv:
            // The header goes out before the first result, even a failed one; finish writes it
            // when no result came.
            if (!csvHeader_) {
                out_ << kCsvHeader << "\r\n";
                csvHeader_ = true;
            }
            if (result.ok)
                writeCsvRows(result, out_);
            else
                writeFailure(result, err_);
            return;
        case OutputFormat::Table:
            if (result.ok)
                table_->add(result);
            else
                writeFailure(result, err_);
            return;
    }
}

// Call it once, after the last write: the kept table is not cleared, so a second call would print
// it again.
void OutputWriter::finish() {
    if (format_ == OutputFormat::Csv && !csvHeader_) {
        out_ << kCsvHeader << "\r\n";
        csvHeader_ = true;
    }
    if (format_ == OutputFormat::Table) table_->write(out_);
}

void Totals::add(const std::string& key, const std::string& currency, Money amount) {
    // The first amount for a pair of key and currency creates its total, so the same key in two
    // currencies gives two totals.
    totals_[{key, currency}] += amount;
}

// The notes on charged nothing, usage and raised errors come before the check for failure, so they
// include failed calls. Entries, items and amounts come after it.
void RunSummary::add(const CallResult& result) {
    ++calls;
    // A call that --strict turned into a failure still gets counted and listed here, because this
    // stands before the return for failed calls.
    if (result.chargedNothing) {
        ++chargedNothing;
        // Only the first 5 are kept, while the count goes on, so text can say how many more there
        // were.
        if (firstChargedNothing.size() < kChargedNothingShown)
            firstChargedNothing.push_back({result.call, result.line, result.noChargeCause});
    }
    for (const auto& u : result.usageItems) {
        UsageCount& count = usageByUnitType[u.unitType];
        ++count.items;
        if (!u.found) ++count.notFound;
    }
    if (result.raised) {
        ++raisedCalls;
        if (firstRaised.size() < kRaisedShown)
            firstRaised.push_back({result.call, result.line, result.error});
    }
    if (!result.ok) {
        // What a failed call returned is not booked, so it is not counted.
        ++failedCalls;
        return;
    }
    // Worked out once per call, so that the search of totalsBy is not repeated for each item.
    const bool byCustomer = std::count(totalsBy.begin(), totalsBy.end(), SummaryBy::Customer) > 0;
    const bool byAccount = std::count(totalsBy.begin(), totalsBy.end(), SummaryBy::Account) > 0;
    const bool byServiceType = std::count(totalsBy.begin(), totalsBy.end(), SummaryBy::ServiceType) > 0;
    walkJournal(
        result.records, [&](const std::vector<std::string>&) { ++entries; },
        [&](const std::vector<std::string>& entry, const std::vector<std::string>& fields) {
            // Counted before the amount is parsed: an item whose last field is no amount raises
            // the item count but no total.
            ++items;
            Money amount;
            if (fields.empty() || !Money::parse(fields.back(), amount)) return;
            Money& total = totals[result.currency];
            total += amount;
            if (byCustomer)
                totalsByKey[SummaryBy::Customer].add(entry.size() > 3 ? entry[3] : std::string(),
                                                     result.currency, amount);
            if (byAccount)
                totalsByKey[SummaryBy::Account].add(fields.size() > 1 ? fields[1] : std::string(),
                                                    result.currency, amount);
            if (byServiceType)
                totalsByKey[SummaryBy::ServiceType].add(result.service_type, result.currency, amount);
        });
}

// Adds zeros up to two decimals and cuts nothing: 5 gives 5.00, 1.5 gives 1.50, and 0.0001 stays.
std::string summaryAmount(Money amount) {
    std::string s = amount.toString();
    const size_t point = s.find('.');
    if (point == std::string::npos) return s + ".00";
    if (s.size() - point - 1 < 2) s.append(2 - (s.size() - point - 1), '0');
    return s;
}

std::string RunSummary::text(std::chrono::duration<double> elapsed) const {
    std::vector<std::pair<std::string, std::string>> rows;
    rows.emplace_back("calls", std::to_string(calls));
    rows.emplace_back("failed calls", std::to_string(failedCalls));
    if (chargedNothing > 0) rows.emplace_back("charged nothing", std::to_string(chargedNothing));
    // A unit type gets a row as soon as one of its items found no usage; the warning further down
    // asks for more.
    for (const auto& [unitType, count] : usageByUnitType)
        if (count.notFound > 0) rows.emplace_back("no usage " + unitType, std::to_string(count.notFound));
    rows.emplace_back("entries", std::to_string(entries));
    rows.emplace_back("items", std::to_string(items));
    // Shown when no item amount was read at all; a currency whose amounts cancel out still has its
    // own row.
    if (totals.empty()) rows.emplace_back("total", "none");
    for (const auto& [currency, amount] : totals)
        rows.emplace_back("total " + currency, summaryAmount(amount));
    char seconds[48];
    std::snprintf(seconds, sizeof seconds, "%.3f s", elapsed.count());
    rows.emplace_back("time taken", seconds);

    // Labels take at least 14 places and one blank, so "calls" is followed by 10 blanks. A longer
    // label, such as "charged nothing" with 15 characters, moves all values to the right.
    size_t width = 14;
    for (const auto& [label, value] : rows) width = std::max(width, label.size());
    std::string out =
        dryRun ? "rater summary (dry run: every database write was rolled back)\n" : "rater summary\n";
    for (const auto& [label, value] : rows)
        out += "  " + label + std::string(width + 1 - label.size(), ' ') + value + "\n";

    for (const SummaryBy by : totalsBy) {
        // Indexed by the value of SummaryBy, so the titles must stay in the order of its
        // enumerators.
        static const char* const kTitles[] = {"customer", "account", "service type"};
        out += std::string("rater totals by ") + kTitles[static_cast<int>(by)] + "\n";
        // Looked up with find because this method is const and operator[] would insert. A missing
        // key means that no amount was added for it.
        const auto it = totalsByKey.find(by);
        if (it == totalsByKey.end() || it->second.empty()) {
            out += "  none\n";
            continue;
        }
        size_t keyWidth = 0, currencyWidth = 0, amountWidth = 0;
        for (const auto& [key, amount] : it->second.byKey()) {
            keyWidth = std::max(keyWidth, utf8Length(key.first));
            currencyWidth = std::max(currencyWidth, utf8Length(key.second));
            amountWidth = std::max(amountWidth, summaryAmount(amount).size());
        }
        for (const auto& [key, amount] : it->second.byKey()) {
            // The padding goes before the amount, which aligns it to the right; the key and
            // currency are padded after their text.
            const std::string a = summaryAmount(amount);
            out += "  " + key.first + std::string(keyWidth - utf8Length(key.first) + 2, ' ') + key.second +
                   std::string(currencyWidth - utf8Length(key.second) + 2, ' ') +
                   std::string(amountWidth - a.size(), ' ') + a + "\n";
        }
    }

    if (chargedNothing > 0) {
        // This local text hides the member calls until the end of the block.
        const std::string calls = std::to_string(chargedNothing) + (chargedNothing == 1 ? " call" : " calls");
        out += strict
                   ? "rater: " + calls + " that charged nothing failed (--strict): no rate item applied to " +
                         (chargedNothing == 1 ? "it" : "them") + "\n"
                   : "rater: warning: " + calls + " that charged nothing: no rate item applied to " +
                         (chargedNothing == 1 ? "it" : "them") + " (--strict fails such calls)\n";
        for (const auto& n : firstChargedNothing)
            out += "  call " + std::to_string(n.call) + " (line " + std::to_string(n.line) + "): " + n.text +
                   "\n";
        // The size is cast because the count is signed. With 7 such calls and 5 kept, the line
        // says "and 2 more".
        if (chargedNothing > static_cast<int64_t>(firstChargedNothing.size()))
            out += "  and " +
                   std::to_string(chargedNothing - static_cast<int64_t>(firstChargedNothing.size())) +
                   " more\n";
    }

    // Warns when a unit type has at least two items and none found usage: 3 of 3 warns, 2 of 3 or
    // 1 of 1 does not.
    for (const auto& [unitType, count] : usageByUnitType)
        if (count.items > 1 && count.notFound == count.items)
            out += "rater: warning: no usage item of unit type \"" + unitType + "\" found usage (" +
                   std::to_string(count.items) +
                   " items): do its usage rows name it in other letter case? (check with: rater lint)\n";

    if (raisedCalls > 0) {
        // A raised call's error text: "Error N: description", then a line with
        // the rate item and "check the catalogue with: rater lint ...".
        const std::string kAdvice = "check the catalogue with: ";
        // Used when no shown error brings its own command. Otherwise the loop below overwrites it,
        // and the last shown call that has one wins.
        std::string advice = "check the catalogue with: rater lint";
        out += "rater: warning: " + std::to_string(raisedCalls) + (raisedCalls == 1 ? " call" : " calls") +
               " raised an error";
        std::string shown;
        for (const auto& r : firstRaised) {
            std::string error = r.text;
            // A CR LF pair becomes two newlines here, which the joining loop below reduces to one
            // ", ".
            std::replace(error.begin(), error.end(), '\r', '\n');
            // Takes the advice up to the end of its line, or of the text when no newline follows,
            // and cuts the error there, so the command appears once in the heading and not under
            // each call.
            if (const size_t at = error.find(kAdvice); at != std::string::npos) {
                advice = error.substr(at, error.find('\n', at) - at);
                error.erase(at);
            }
            std::string line;
            // Joins the lines with ", ". A newline adds nothing at the start or after a blank, so
            // empty lines leave no trace: "Error 5: a", an empty line and "b" become "Error 5: a,
            // b".
            for (char c : error) {
                if (c != '\n')
                    line.push_back(c);
                else if (!line.empty() && line.back() != ' ')
                    line += ", ";
            }
            // Removes the separators left at the end where the advice was cut off.
            while (!line.empty() && (line.back() == ' ' || line.back() == ';' || line.back() == ','))
                line.pop_back();
            shown +=
                "  call " + std::to_string(r.call) + " (line " + std::to_string(r.line) + "): " + line + "\n";
        }
        // The heading is finished only now, because the advice is known after the loop; that is
        // why the call lines were gathered in shown.
        out += " (" + advice + ")\n" + shown;
        if (raisedCalls > static_cast<int64_t>(firstRaised.size()))
            out +=
                "  and " + std::to_string(raisedCalls - static_cast<int64_t>(firstRaised.size())) + " more\n";
    }
    return out;
}

}  // namespace rating::cli
