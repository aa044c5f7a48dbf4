// ExplainText: the explain document (ExplainTrace) written for a person:
// the same content as the JSON form, one section after another.
#pragma once

#include <ostream>

#include "ExplainTrace.h"

namespace rating::cli {

void writeExplainText(const ExplainJson& doc, std::ostream& out);

}  // namespace rating::cli
