// The error text: message format, separators between messages, clearing.
#include <gtest/gtest.h>

#include <rating/Error.h>

#include "component/modMain.h"
#include "context/ComponentState.h"

namespace rating {
namespace {

// Checks how error text gathers in the component state. AddErrorMessage appends a message with a
// bracketed number and description, AddMessage appends the message alone, and strErrorMessage
// returns everything gathered so far. Because the text accumulates, the tests that read it call
// clearErrorMessage first. caughtError, called inside a catch block, turns the exception being
// handled into an Error.
TEST(ErrorText, FormatsEachMessage) {
    // Only a full stop counts as an ending, so "Bang!" becomes "Bang!." and an empty message
    // becomes a lone stop. Rows with withError false ignore their error value and show number 0.
    struct {
        const char* name;
        std::string message;
        bool withError;
        Error error;
        std::string expected;
    } cases[] = {
        {"full stop kept", "Unable to load accounts.", false, Error(0, ""),
         "Unable to load accounts.\r\n[0: ]"},
        {"full stop added", "No stop", false, Error(0, ""), "No stop.\r\n[0: ]"},
        {"exclamation", "Bang!", false, Error(0, ""), "Bang!.\r\n[0: ]"},
        {"question", "Why?", false, Error(0, ""), "Why?.\r\n[0: ]"},
        {"empty", "", false, Error(0, ""), ".\r\n[0: ]"},
        {"caught error", "Unable to load rates.", true, Error(19, "constraint failed"),
         "Unable to load rates.\r\n[19: constraint failed]"},
        {"negative number", "Oops", true, Error(-2147217900, "Syntax error"),
         "Oops.\r\n[-2147217900: Syntax error]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearErrorMessage();
        if (c.withError)
            AddErrorMessage(c.message, c.error);
        else
            AddErrorMessage(c.message);
        EXPECT_EQ(strErrorMessage(), c.expected);
    }
}

TEST(ErrorText, AddMessageAppendsTheMessageAlone) {
    clearErrorMessage();
    AddMessage("Rate id 'X' not found.");
    // An empty message is not skipped: it still gets its full stop and its separator.
    AddMessage("");
    AddMessage("third");
    EXPECT_EQ(strErrorMessage(), "Rate id 'X' not found.\r\n\r\n.\r\n\r\nthird.");
}

TEST(ErrorText, MessagesStandInOrderSeparatedByABlankLine) {
    clearErrorMessage();
    AddErrorMessage("first");
    AddMessage("second.");
    AddErrorMessage("third", Error(5, "x"));
    EXPECT_EQ(strErrorMessage(), "first.\r\n[0: ]\r\n\r\nsecond.\r\n\r\nthird.\r\n[5: x]");
    clearErrorMessage();
    EXPECT_EQ(strErrorMessage(), "");
}

TEST(ErrorText, CaughtErrorKeepsNumberAndDescription) {
    try {
        throw Error(42, "the answer");
    } catch (...) {
        const Error e = caughtError();
        EXPECT_EQ(e.number(), 42);
        EXPECT_EQ(e.description(), "the answer");
    }
    try {
        // An exception that is not an Error has no number, so it gets kInternal and its what()
        // text becomes the description.
        throw std::runtime_error("library failure");
    } catch (...) {
        const Error e = caughtError();
        EXPECT_EQ(e.number(), errors::kInternal);
        EXPECT_EQ(e.description(), "library failure");
    }
}

}  // namespace
}  // namespace rating
