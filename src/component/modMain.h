// modMain: start-up and Terminate. The state they fill (database object,
// settings, error text) is context/ComponentState.
#pragma once

#include <memory>
#include <string>

#include <rating/Database.h>

namespace rating {

// Start-up: stores the three arguments, reads the settings and runs the table
// loaders in their fixed order; the first loader that fails ends start-up with
// false (its message is in the error text).
bool blnInitialize(std::shared_ptr<Database> objDB, const std::string& strSystemINIFile,
                   const std::string& strUserID);
// Loads every reference table into a new catalogue and prepares every
// statement again, as start-up does, through the calling thread's database
// object. Only when all of it succeeded does the new catalogue replace the
// old one for every thread of the process; otherwise the old one stays and
// false is returned (the failing step's message is in the error text). Before
// a successful Initialize: false, "Rating component is not initialized."
bool blnReloadCatalogue();
// Drops the database object; always true.
bool blnTerminate();

// Reads every setting of sections Rating and Rounding; always true.
bool blnReadSettings();

}  // namespace rating
