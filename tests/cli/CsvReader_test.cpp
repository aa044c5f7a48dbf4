// Tests of the CSV reader behind CALLS.csv: quoting, line breaks, line
// numbers, and the malformed inputs it refuses.
#include "CsvReader.h"

#include <sstream>

#include <gtest/gtest.h>

namespace rating::cli {
namespace {

// What a test compares of a CsvRecord; line is where the record begins, even when a quoted field
// carries it over several lines.
struct Record {
    std::vector<std::string> fields;
    int64_t line;
};

// One CsvRecord is reused for all calls of next, so its fields are copied out each time. A
// CsvError passes to the caller and the records read before it are lost.
std::vector<Record> readAll(const std::string& text) {
    std::istringstream in(text);
    CsvReader reader(in);
    std::vector<Record> out;
    CsvRecord r;
    while (reader.next(r)) out.push_back({r.fields, r.line});
    return out;
}

struct GoodCase {
    const char* name;
    std::string input;
    std::vector<Record> expected;
};

TEST(CsvReader, ReadsRecordsAndFieldsAsWritten) {
    const GoodCase cases[] = {
        {"plain", "a,b,c\n1,2,3\n", {{{"a", "b", "c"}, 1}, {{"1", "2", "3"}, 2}}},
        {"crlf line ends", "a,b\r\n1,2\r\n", {{{"a", "b"}, 1}, {{"1", "2"}, 2}}},
        {"no final line break", "a,b\n1,2", {{{"a", "b"}, 1}, {{"1", "2"}, 2}}},
        {"empty fields", ",a,,\n", {{{"", "a", "", ""}, 1}}},
        {"quoted comma", "\"x, y\",z\n", {{{"x, y", "z"}, 1}}},
        {"doubled quotes", "\"say \"\"hi\"\"\",\"\"\"\"\n", {{{"say \"hi\"", "\""}, 1}}},
        {"quoted empty field", "\"\",a\n", {{{"", "a"}, 1}}},
        {"line break inside quotes counts lines",
         "\"one\ntwo\",x\nnext\n",
         {{{"one\ntwo", "x"}, 1}, {{"next"}, 3}}},
        {"crlf inside quotes is kept", "\"a\r\nb\"\n", {{{"a\r\nb"}, 1}}},
        {"empty lines are skipped", "a\n\n\r\nb\n", {{{"a"}, 1}, {{"b"}, 4}}},
        {"byte order mark is skipped",
         "\xEF\xBB\xBF"
         "a,b\n",
         {{{"a", "b"}, 1}}},
        {"partial byte order mark is data", "\xEF\xBBx\n", {{{"\xEF\xBBx"}, 1}}},
        {"lone CR is data", "a\rb,c\n", {{{"a\rb", "c"}, 1}}},
        {"blanks are kept", " a , b \n", {{{" a ", " b "}, 1}}},
        {"empty input", "", {}},
        {"only line breaks", "\n\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = readAll(c.input);
        // Must stop the test on a difference, since the loop below indexes both lists by the same
        // i.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].fields, c.expected[i].fields) << "record " << i;
            EXPECT_EQ(got[i].line, c.expected[i].line) << "record " << i;
        }
    }
}

struct BadCase {
    const char* name;
    std::string input;
    std::string message;
    // The line e.line() has to give, the same as in the message. For text after a closing quote it
    // is the line of that text (3), not the one where the record began (2); for an unclosed quote
    // it is the line where the field opened.
    int64_t line;
};

TEST(CsvReader, RefusesMalformedRecordsNamingTheLine) {
    // The NUL case passes its length, 8, because a string built from the bare literal would end at
    // the NUL.
    const BadCase cases[] = {
        {"unclosed quote", "a\n\"open,b\nc\n",
         "line 2: quoted field is not closed before the end of the input", 2},
        {"quote inside unquoted field", "a,b\nx,y\"z\n", "line 2: quote inside an unquoted field", 2},
        {"text after closing quote", "\"a\"b,c\n", "line 1: text after the closing quote of a field", 1},
        {"text after a multi-line quoted field", "h\n\"a\nb\"x\n",
         "line 3: text after the closing quote of a field", 3},
        {"NUL byte", std::string("a,b\nc\0d\n", 8), "line 2: NUL byte in the input", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            readAll(c.input);
            // Reached only when nothing was thrown; it records the failure and the loop goes on.
            ADD_FAILURE() << "no error";
        } catch (const CsvError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.line(), c.line);
        }
    }
}

// The same 100000 characters once quoted and once not, so that neither way of reading a field may
// cut or split a long one.
TEST(CsvReader, ReadsLongFieldsWhole) {
    const std::string big(100000, 'x');
    const auto got = readAll("\"" + big + "\"," + big + "\n");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].fields[0], big);
    EXPECT_EQ(got[0].fields[1], big);
}

}  // namespace
}  // namespace rating::cli
