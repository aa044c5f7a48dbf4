// ExplainText: the explain document as text: the call, the period number,
// the rate maps, the candidates with their decisions, the charges step by
// step, the usage read, the journal and the result.
#include "ExplainText.h"

#include <string>

#include <rating/Value.h>

namespace rating::cli {
namespace {

using J = ExplainJson;

// A scalar as text: strings as they are, numbers as the component writes
// them, null as "none".
std::string str(const J& v) {
    // Null is tested first, so a value that is not there still reads as a word in the sentence.
    // Objects and arrays pass all the tests below and come out of dump() as JSON.
    if (v.is_null()) return "none";
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    // is_number() is true for integers too, so this test has to stand before it. The other way
    // round, a whole number would be sent through a double.
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    if (v.is_number()) return Value(v.get<double>()).toText();
    return v.dump();
}

// A maximum as shown: 0 is none.
std::string upTo(const J& maximum) {
    // A maximum can arrive as a JSON number or as decimal text, so both forms of zero are tested.
    // 500 gives "up to 500", while 0 and "0" give "no maximum".
    return maximum == 0 || maximum == "0" ? std::string("no maximum") : "up to " + str(maximum);
}

// Goes through str(), so null becomes the word none inside the quotes, and an empty string stays
// visible as an empty pair of quotes.
std::string inQuotes(const J& v) { return "\"" + str(v) + "\""; }

// A text that may be empty, as shown: "none" for "".
std::string orNone(const J& v) {
    // A null has already become "none" in str(), so both null and "" end up as the same word.
    const std::string s = str(v);
    return s.empty() ? "none" : s;
}

// Position 4 with the description Line fee gives #4 "Line fee". A description that is not a
// string, such as null, leaves just #4.
std::string item(const J& position, const J& description) {
    return "#" + str(position) + (description.is_string() ? " " + inQuotes(description) : std::string());
}

// Reads the "call" object that ExplainTrace::document() fills. The document is const here, so []
// cannot add a missing key: a key read this way must exist, and one that may be absent has to be
// tested with contains() or value() first.
void writeCall(const J& c, std::ostream& out) {
    out << "Call";
    // document() stores null unless the call has a line number above 0, and then the remark is
    // left out.
    if (!c["line"].is_null()) out << " (line " << str(c["line"]) << " of the calls file)";
    out << "\n  customer " << str(c["customer_key"]) << ", service " << str(c["service_key"]);
    // get<std::string>() throws on anything but a string, so service_id has to be a string even
    // when it is blank. A blank one is left out.
    if (!c["service_id"].get<std::string>().empty()) out << " " << inQuotes(c["service_id"]);
    out << ": service type " << str(c["service_type"]) << ", service period " << str(c["service_period"])
        << ", package " << orNone(c["package"]) << ", promotion " << orNone(c["promotion"]) << '\n';
    // The type name comes from kindName() in the singular and gets its "s" here: type 3 reads
    // "kind 3 (periodic charges)".
    out << "  kind " << str(c["rate_item_type"]) << " (" << str(c["rate_item_type_name"]) << "s), prepaid "
        << str(c["prepaid"]) << ", new service " << str(c["new_service"]) << ", currency "
        << str(c["currency"]) << '\n';
    out << "  period " << str(c["period_start"]) << " to " << str(c["period_end"]) << ", a full cycle "
        << str(c["total_days"]) << " days, unused free days " << str(c["unused_free_days"]) << ", posted "
        << str(c["post_date"]) << '\n';
    out << "  service start " << str(c["service_start"]) << ", service end " << str(c["service_end"])
        << ", periods end on day " << str(c["period_end_day"]) << "\n\n";
}

void writePeriod(const J& doc, std::ostream& out) {
    const J& p = doc["period"];
    // The period stays null when no period number was recorded. Its fields cannot be looked up
    // then, so the section ends here with its own blank line.
    if (p.is_null()) {
        out << "Period number: not determined (see the error)\n\n";
        return;
    }
    out << "Period number " << str(p["number"]) << ": the billing interval " << str(p["interval_start"])
        << " to " << str(p["interval_end"])
        << " holds the period start (intervals counted from the service start "
        << str(doc["call"]["service_start"]) << ")\n\n";
}

void writeRateMaps(const J& doc, std::ostream& out) {
    const J& maps = doc["rate_maps"];
    out << "Rate maps matched (" << maps.size() << ")\n";
    if (maps.empty()) out << "  none\n";
    for (const J& m : maps) {
        const J& by = m["matched_by"];
        // Describes one field of a map. The key finds how it matched, the column finds the map's
        // value. An exact match shows the value, as in "package GOLD (exact)"; otherwise the
        // wording from matchedBy() in ExplainTrace is shown as it is.
        const auto field = [&](const char* name, const char* key, const char* column) {
            const std::string how = str(by[key]);
            return std::string(name) + " " + (how == "exact" ? str(m[column]) + " (exact)" : how);
        };
        out << "  map " << str(m["map"]) << " (key " << str(m["rate_map_key"])
            << "): " << field("service type", "service_type", "service_type") << ", "
            << field("period", "service_period", "service_period") << ", "
            << field("package", "package", "package") << ", " << field("promotion", "promotion", "promotion")
            << ", currency " << str(m["currency"]) << "\n    " << str(m["text"]) << '\n';
    }
    const J& name = doc["service_type_name"];
    // The name is an object once a service type description was recorded. Otherwise it is null and
    // the line is left out.
    if (name.is_object()) {
        out << "Service type name: " << inQuotes(name["text"]);
        // A promotion map is present when the promotion supplied the name, and null when the
        // service type's own description was taken. A blank service period in that map reads as
        // any period.
        if (name["promotion_map"].is_object()) {
            const J& pm = name["promotion_map"];
            out << " (promotion " << str(pm["promotion"]) << "'s name for " << str(pm["service_type"]) << ", "
                << (pm["service_period"].get<std::string>().empty()
                        ? std::string("any service period")
                        : "service period " + str(pm["service_period"]))
                << ")";
        } else {
            out << " (the service type's own description)";
        }
        // An absent "used" key counts as true, so the remark appears just when the document says
        // false outright.
        if (!name.value("used", true)) out << "; no description of the call used it";
        out << '\n';
    }
    out << '\n';
}

// First line of a candidate. Which parts appear depends on the keys ExplainTrace::candidate() sets
// for its kind, so contains() decides here and the kinds are not listed again. A modifier with
// modifier_percent 10 reads "percentage modifier 10%".
std::string candidateLine(const J& c) {
    std::string s = item(c["rate_item"], c["description"]) + ": " + str(c["kind_name"]);
    const std::string kind = str(c["kind"]);
    if (c.contains("amount")) s += " " + str(c["amount"]);
    if (c.contains("modifier_percent")) s += " " + str(c["modifier_percent"]) + "%";
    // An absent key and a false one differ: without "prepaid" neither wording is printed, while
    // false prints "in arrears". For "prorate" both print nothing.
    if (c.contains("prepaid")) s += c["prepaid"].get<bool>() ? ", prepaid" : ", in arrears";
    if (c.contains("prorate") && c["prorate"].get<bool>()) s += ", prorated";
    s += "; rate " + str(c["rate_id"]) + ", sequence " + str(c["sequence"]) + ", key " +
         str(c["rate_item_key"]);
    return s;
}

// Second line of a candidate: the limits that items of all kinds carry. "periods 1 to 12 every 3"
// stands for the periods 1, 4, 7 and 10.
std::string candidateRules(const J& c) {
    const J& p = c["periods"];
    std::string s = "status " + str(c["status"]) + "; valid " + str(c["start_date"]) + " to " +
                    str(c["end_date"]) + "; periods " + str(p["start"]) + " to " + str(p["end"]) + " every " +
                    str(p["interval"]) + "; category " + orNone(c["category"]) + ", priority " +
                    str(c["priority"]);
    return s;
}

void writeCandidates(const J& doc, std::ostream& out) {
    const J& list = doc["candidates"];
    size_t selected = 0;
    // The heading shows the number selected before the list starts, so the candidates are counted
    // in a pass of their own.
    for (const J& c : list) selected += c["selected"].get<bool>() ? 1 : 0;
    out << "Candidate rate items (" << list.size() << ", " << selected << " selected)\n";
    if (list.empty()) out << "  none\n";
    for (const J& c : list) {
        out << "  " << candidateLine(c) << "\n      " << candidateRules(c) << '\n';
        // Present when one of the two bounds is above 0 or cannot be read as a number. by_count
        // tells whether the bounds are held against a number of services or against the position
        // of this one.
        if (c.contains("service_tier")) {
            const J& t = c["service_tier"];
            out << "      service tier " << str(t["minimum"]) << " to " << str(t["maximum"])
                << " (0: no bound), by "
                << (t["by_count"].get<bool>()
                        ? "the number of the customer's services of type " + inQuotes(t["service_type"])
                        : std::string("this service's position among its type"))
                << '\n';
        }
        if (c.contains("service_tier_test"))
            out << "      tier value: " << str(c["service_tier_test"]["text"]) << '\n';
        // The minimum is exclusive and the maximum inclusive: "above 10, up to 20" takes in the
        // units 11 to 20.
        if (c.contains("quantity_tier")) {
            const J& t = c["quantity_tier"];
            out << "      quantity tier of " << str(t["code"]) << ": above " << str(t["minimum"]) << ", "
                << upTo(t["maximum"]) << ", increment " << str(t["increment"])
                << (t["tier_override"].get<bool>() ? ", tier override" : "") << '\n';
        }
        if (c.contains("unit_tier")) {
            const J& t = c["unit_tier"];
            out << "      unit " << str(t["unit_type"])
                << (t["by_day"].get<bool>() ? " by day" : " for the period") << ": above "
                << str(t["minimum"]) << ", " << upTo(t["maximum"]) << ", increment " << str(t["increment"])
                << (t["tier_override"].get<bool>() ? ", tier override" : "") << '\n';
        }
        if (c.contains("balance"))
            out << "      posts " << str(c["balance"]["unit_amount"]) << " to balance "
                << inQuotes(c["balance"]["balance_type"]) << '\n';
        // The three codes name the responses that supply the first period, the last period and the
        // amount of the minimum.
        if (c.contains("minimum")) {
            const J& m = c["minimum"];
            out << "      minimum of category " << inQuotes(m["category"]) << " from the responses to "
                << str(m["start_code"]) << ", " << str(m["end_code"]) << ", " << str(m["amount_code"])
                << '\n';
        }
        // An item that was not selected has a null "rating", so the loop has to go on before the
        // line below looks up its text.
        if (!c["selected"].get<bool>()) {
            out << "      DROPPED (" << str(c["dropped"]["rule"]) << "): " << str(c["dropped"]["text"])
                << '\n';
            continue;
        }
        out << "      selected; " << str(c["rating"]["text"]) << '\n';
    }
    // Null unless the selection reported a quantity. The response is quoted as it was given, next
    // to the number taken from it.
    if (doc["selection_quantity"].is_object()) {
        const J& q = doc["selection_quantity"];
        out << "  quantity minimums tested against " << str(q["code"]) << " = " << inQuotes(q["response"])
            << ": quantity " << str(q["quantity"]) << '\n';
    }
    out << '\n';
}

// The part in brackets of a rounding step, for example "Prorating: nearest, 2 decimals".
std::string rounds(const J& step) {
    return str(step["setting"]) + ": " + str(step["rounds"]) + ", " + str(step["decimals"]) + " decimals";
}

// Writes one step as one line, with the figures taken from the document and nothing calculated
// again. "previous" is the step before it in the same list, or null for the first; the
// modifiers_applied step needs it.
void writeStep(const J& step, const J* previous, const std::string& indent, std::ostream& out) {
    const std::string kind = str(step["step"]);
    out << indent;
    if (kind == "price") {
        // The price of a usage charge is stored as "rate", that of the other charges as "amount".
        // The tier_override key is not in all price steps, so it defaults to false.
        out << "price " << (step.contains("amount") ? str(step["amount"]) : str(step["rate"]))
            << (step.value("tier_override", false) ? " (the lowest price of the tiers reached: tier override)"
                                                   : "");
    } else if (kind == "modifier") {
        // The fraction is what is taken off: a fraction of 0.1 on 50 reads "10%: (1 - 0.1) x 50 =
        // 45".
        out << "modifier " << item(step["rate_item"], step["description"]) << " of category "
            << inQuotes(step["category"]) << ", " << str(step["percent"]) << "%: (1 - "
            << str(step["fraction"]) << ") x " << str(step["before"]) << " = " << str(step["after"]);
    } else if (kind == "modifiers_applied") {
        // This step can be there without any modifier. The step directly before it tells which
        // case it is, so the modifier steps must stay right in front of it.
        if (previous && str((*previous)["step"]) == "modifier")
            out << "after the modifiers: " << str(step["before"]) << " -> " << str(step["after"]);
        else
            out << "no modifier applies: " << str(step["after"]);
    } else if (kind == "minimum") {
        out << "category minimum of " << inQuotes(step["category"]) << " " << str(step["minimum"]) << ": "
            << str(step["before"]) << " -> " << str(step["after"]);
    } else if (kind == "proration") {
        // Two shapes exist. A plain charge carries its days: 30 days - 10 unused free days = 20
        // chargeable days of 30, so 60 x 20 / 30 = 40. A quantity line has just the ratio, because
        // its days are shown once above the lines.
        if (step.contains("days"))
            out << "proration: " << str(step["days"]) << " days - " << str(step["unused_free_days"])
                << " unused free days = " << str(step["chargeable_days"]) << " chargeable days of "
                << str(step["total_days"]) << ", ratio " << str(step["ratio"]) << ": " << str(step["before"])
                << " x " << str(step["chargeable_days"]) << " / " << str(step["total_days"]) << " = "
                << str(step["after"]);
        else
            out << "proration: " << str(step["before"]) << " x " << str(step["ratio"]) << " = "
                << str(step["after"]);
    } else if (kind == "quantity") {
        // The price is for a whole increment: 5 x 20 / 10 = 10 charges 20 units at 5 for every 10.
        out << str(step["price_per_increment"]) << " x " << str(step["quantity"]) << " / "
            << str(step["increment"]) << " = " << str(step["after"]);
    } else if (kind == "increments") {
        out << str(step["increments"]) << " increments x " << str(step["rate"]) << " = "
            << str(step["after"]);
    } else if (kind == "rounding") {
        out << "rounded (" << rounds(step) << "): " << str(step["before"]) << " -> " << str(step["after"]);
    } else {
        // A step of an unknown kind is written as raw JSON, so it still shows up in the text.
        out << step.dump();
    }
    out << '\n';
}

// "previous" points into the array being read, which stays unchanged during the loop. It starts as
// null for each list, so steps of different lists are not linked.
void writeSteps(const J& steps, const std::string& indent, std::ostream& out) {
    const J* previous = nullptr;
    for (const J& step : steps) {
        writeStep(step, previous, indent, out);
        previous = &step;
    }
}

// The journal item is looked for first, as it proves the posting. After that comes the reason for
// not posting, if one was recorded.
std::string posted(const J& x) {
    if (x.contains("journal_item")) return "posted: journal item " + str(x["journal_item"]);
    if (x.contains("text")) return "not posted: " + str(x["text"]);
    return "not posted";
}

// A charge is built up by several events, so the keys it holds decide which blocks are written:
// balance posting, worked steps, quantity lines or usage lines.
void writeCharge(const J& charge, std::ostream& out) {
    out << "  " << item(charge["rate_item"], charge["description"]);
    if (charge.contains("kind_name")) out << " (" << str(charge["kind_name"]) << ")";
    if (charge.contains("account")) out << ", account " << str(charge["account"]);
    out << '\n';
    if (charge.contains("balance_posting")) {
        const J& b = charge["balance_posting"];
        out << "    posts " << str(b["unit_amount"]) << " units to balance " << inQuotes(b["balance_type"])
            << " (amount " << str(b["amount"]) << "); no journal item\n";
    }
    if (charge.contains("steps")) {
        writeSteps(charge["steps"], "    ", out);
        const J& full = charge["full_amount"];
        // Both sides are the decimal text of a Money, so this compares the text. The full amount
        // is repeated just when the charged amount differs from it, for example after proration.
        if (full["rounded"] != charge["amount"])
            out << "    the full amount shown: " << str(full["rounded"]) << '\n';
    }
    if (charge.contains("quantity_charge")) {
        const J& q = charge["quantity_charge"];
        out << "    quantity of " << str(q["code"]) << ": ";
        // Without a readable response there is no quantity to show, so the message takes the place
        // of both.
        if (!q.value("read", true))
            out << "the response could not be read: no line\n";
        else
            out << "response " << inQuotes(q["response"]) << ", quantity " << str(q["quantity"]) << '\n';
        // The days are the same for all lines of the charge and are written once, ahead of them.
        if (charge.contains("proration")) {
            const J& p = charge["proration"];
            out << "    proration: " << str(p["days"]) << " days - " << str(p["unused_free_days"])
                << " unused free days = " << str(p["chargeable_days"]) << " chargeable days of "
                << str(p["total_days"]) << ", ratio " << str(p["ratio"]) << '\n';
        }
        // Shows how much of the quantity falls in the tier: with a minimum of 10 and an upper end
        // of 20 it reads "20 - 10 = 10".
        for (const J& line : q["lines"]) {
            out << "    tier " << item(line["rate_item"], line["description"]) << ": above "
                << str(line["minimum"]) << ", " << upTo(line["maximum"]) << ": " << str(line["upper"])
                << " - " << str(line["minimum"]) << " = " << str(line["tier_quantity"])
                << ", in increments of " << str(line["increment"]) << ": " << str(line["charged_quantity"])
                << '\n';
            writeSteps(line["steps"], "      ", out);
            // Without proration the charge is the full charge, rounded the same way.
            if (line["proration_steps"].size() > 1) writeSteps(line["proration_steps"], "      ", out);
            out << "      " << posted(line) << '\n';
        }
        // A response that could not be read has had its own message above, so it is kept out of
        // this one.
        if (q.contains("lines") && q["lines"].empty() && q.value("read", true))
            out << "    no tier is reached (each needs a quantity above its minimum)\n";
    }
    if (charge.contains("usage")) {
        for (const J& u : charge["usage"]) {
            out << "    " << (u["date"].is_null() ? std::string("the period") : str(u["date"])) << ": usage "
                << str(u["usage"]);
            // An uncharged entry holds a text but no tier fields or steps, so the loop has to go
            // on here.
            if (!u["charged"].get<bool>()) {
                out << ": " << str(u["text"]) << '\n';
                continue;
            }
            // The maximum is compared as a number, so 0.0 counts as none as well. "upper" is where
            // the charged part of the usage ends.
            out << ", above the unit minimum " << str(u["unit_minimum"]) << ", up to " << str(u["upper"])
                << (u["unit_maximum"] == 0 ? std::string(" (no maximum)")
                                           : " (the maximum " + str(u["unit_maximum"]) + " or the usage)")
                << ": tier usage " << str(u["tier_usage"]) << ", in increments of " << str(u["increment"])
                << ": " << str(u["increments"]) << " increments\n";
            writeSteps(u["steps"], "      ", out);
            out << "      " << posted(u) << '\n';
        }
    }
    // A quantity charge is posted line by line, and the lines have said so above. For the charge
    // as a whole just a refusal is left to report.
    if (charge.contains("posted") && !charge.contains("quantity_charge"))
        out << "    " << posted(charge) << '\n';
    else if (charge.contains("posted") && !charge["posted"].get<bool>())
        out << "    not posted: " << str(charge["text"]) << '\n';
}

void writeCharges(const J& doc, std::ostream& out) {
    const J& charges = doc["charges"];
    out << "Charges (" << charges.size() << ")\n";
    if (charges.empty()) out << "  none\n";
    for (const J& charge : charges) writeCharge(charge, out);
    out << '\n';
    const J& reads = doc["usage_reads"];
    // empty() is true for null as well as for an empty array, so both leave the section out.
    if (!reads.empty()) {
        out << "Usage read\n";
        for (const J& r : reads) {
            out << "  " << str(r["unit_type"]) << (r["by_day"].get<bool>() ? " by day" : " for the period")
                << " (" << str(r["services"]) << "):";
            if (r["rows"].empty()) out << " no rows";
            // A row without a date is the total for the period.
            for (const J& row : r["rows"])
                out << ' ' << (row["date"].is_null() ? std::string("total") : str(row["date"])) << ' '
                    << str(row["quantity"]) << ';';
            out << '\n';
        }
        out << '\n';
    }
    if (doc["free_days"].is_object()) {
        const J& f = doc["free_days"];
        out << "Free days: "
            << (f["free_period"].get<bool>() ? "a free period (no periodic item with a positive amount)"
                                             : std::string("not a free period"))
            << ", " << str(f["unused_free_days"]) << " unused free days handed back\n\n";
    }
}

void writeResult(const J& doc, std::ostream& out) {
    const J& r = doc["result"];
    const J& journal = r["journal"];
    out << "Journal (" << journal.size() << (journal.size() == 1 ? " entry" : " entries") << ")\n";
    if (journal.empty()) out << "  none\n";
    // The number runs on through all entries, like the journal_item counter in ExplainTrace, so
    // that "posted: journal item 3" can be looked up here. Starting again for each entry would
    // break that link.
    int n = 0;
    for (const J& e : journal) {
        out << "  " << str(e["kind"]) << "  " << str(e["description"]) << "  (" << str(e["period_start"])
            << " to " << str(e["period_end"]) << ", posted " << str(e["post_date"]) << ", total "
            << str(e["total"]) << ")\n";
        for (const J& i : e["items"])
            out << "    " << ++n << ". " << str(i["account"]) << "  " << str(i["description"]) << "  "
                << str(i["amount"]) << '\n';
    }
    out << "\nResult: "
        << (r["ok"].get<bool>() ? "ok" : (r["raised"].get<bool>() ? "raised an error" : "failed"))
        << ", unused free days " << str(r["unused_free_days"]) << '\n';
    const std::string error = r["error"].get<std::string>();
    if (!error.empty()) {
        std::string line;
        // Splits the message so that each of its lines is indented. Dropping the carriage return
        // makes CR LF and a bare LF break alike. The last line has no line feed to write it out,
        // so that happens after the loop.
        for (char c : error) {
            if (c == '\r') continue;
            if (c == '\n') {
                out << "  " << line << '\n';
                line.clear();
            } else {
                line += c;
            }
        }
        out << "  " << line << '\n';
    }
}

}  // namespace

// The order of these calls is the order of the sections. Those before the result close with a
// blank line of their own, so a section can be moved without touching its neighbours. The document
// must have the shape that ExplainTrace::document() builds.
void writeExplainText(const ExplainJson& doc, std::ostream& out) {
    writeCall(doc["call"], out);
    writePeriod(doc, out);
    writeRateMaps(doc, out);
    writeCandidates(doc, out);
    writeCharges(doc, out);
    writeResult(doc, out);
}

}  // namespace rating::cli
