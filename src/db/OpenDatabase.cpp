// openDatabase: picks the adapter by URL.
#include "rating/Database.h"

namespace rating {

std::shared_ptr<Database> openDatabase(const std::string& url) {
    throw Error(errors::kInternal, "No database adapter for '" + url + "'.");
}

}  // namespace rating
