// The component's own run-time errors and the conversion of a caught exception.
#include <new>

#include <rating/Error.h>

namespace rating {

void raiseOverflow() { throw Error(errors::kOverflow, "Overflow"); }
void raiseDivisionByZero() { throw Error(errors::kDivisionByZero, "Division by zero"); }
void raiseTypeMismatch() { throw Error(errors::kTypeMismatch, "Type mismatch"); }
void raiseInvalidUseOfNull() { throw Error(errors::kInvalidUseOfNull, "Invalid use of Null"); }
void raiseDuplicateKey() {
    throw Error(errors::kDuplicateKey, "This key is already associated with an element of this collection");
}
void raiseSubscriptOutOfRange() { throw Error(errors::kSubscriptOutOfRange, "Subscript out of range"); }

// Rethrows the exception in flight, so it must be called from inside a catch handler; with none
// active, the bare throw ends in std::terminate. The handlers run from the most specific to the
// general one.
Error caughtError() {
    try {
        throw;
    } catch (const Error& e) {
        return e;
    } catch (const std::bad_alloc&) {
        // Tested before std::exception, its base class, which would otherwise take it and report
        // kInternal.
        return Error(errors::kOutOfMemory, "Out of memory");
    } catch (const std::exception& e) {
        return Error(errors::kInternal, e.what());
    } catch (...) {
        return Error(errors::kInternal, "Unknown error");
    }
}

}  // namespace rating
