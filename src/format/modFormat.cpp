// modFormat: expansion of description templates. Placeholders are found left
// to right in the text still to be scanned; each is replaced once, from the
// parameter collection, and never scanned again. A template is read into its
// pieces once per thread and expanded from them.
#include "format/modFormat.h"

#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include <rating/Error.h>

#include "core/Format.h"
#include "core/RecentEntries.h"
#include "core/Text.h"
#include "core/ThreadState.h"
#include "format/modUtility.h"

namespace rating {
namespace {

constexpr std::size_t kMaxPosition = 32767;

// Raises the overflow Error when the first `bytes` bytes of the text hold more
// than 32,767 characters (a 16-bit position).
void checkPosition(std::string_view text, std::size_t bytes) {
    if (bytes <= kMaxPosition) return;  // never more characters than bytes
    if (utf8Length(std::string(text.substr(0, bytes))) > kMaxPosition) raiseOverflow();
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }

// A placeholder read: "[[" name [":" ["U"] ["N"|"L"|"R"|"C"] width [":" pattern]] "]]".
struct Placeholder {
    std::string_view text;  // brackets included (written back when the parameter is absent)
    std::string_view name;
    bool upper = false;
    char justification = 'N';
    int16_t width = 0;
    std::string_view pattern;
};

// Reads a placeholder; raises the overflow Error for a width of -32768.
Placeholder readPlaceholder(std::string_view placeholder) {
    Placeholder p;
    p.text = placeholder;
    const std::string_view body =
        placeholder.size() >= 4 ? placeholder.substr(2, placeholder.size() - 4) : std::string_view();
    p.name = body;
    const std::size_t colon = body.find(':');
    if (colon != std::string_view::npos) {
        p.name = body.substr(0, colon);
        std::string_view formatPart = body.substr(colon + 1);
        if (!formatPart.empty() && formatPart[0] == 'U') {
            p.upper = true;
            formatPart.remove_prefix(1);
        }
        if (!formatPart.empty() &&
            (formatPart[0] == 'N' || formatPart[0] == 'L' || formatPart[0] == 'R' || formatPart[0] == 'C')) {
            p.justification = formatPart[0];
            formatPart.remove_prefix(1);
        }
        std::string_view widthText = formatPart;
        const std::size_t patternColon = formatPart.find(':');
        if (patternColon != std::string_view::npos) {
            widthText = formatPart.substr(0, patternColon);
            p.pattern = formatPart.substr(patternColon + 1);
        }
        if (!widthText.empty()) {
            const int16_t w = intSafeInteger(Value(std::string(widthText)));
            if (w == INT16_MIN) raiseOverflow();  // its absolute value has no 16-bit form
            p.width = static_cast<int16_t>(w < 0 ? -w : w);
        }
    }
    return p;
}

// Whether the placeholder shows a text as it stands: no pattern (a text's
// default conversion is itself), no width, no upper-casing.
bool showsTextAsItStands(const Placeholder& p, const std::string& pattern) {
    return pattern.empty() && p.width <= 0 && !p.upper;
}

// The placeholder's text appended to `out`: the parameter formatted, aligned
// and upper-cased, or the placeholder as it stands when the parameter is absent or Null.
void appendPlaceholder(std::string& out, const Placeholder& p, const std::string& pattern,
                       const Value* value) {
    if (!value || value->isNull()) {
        out += p.text;
        return;
    }
    if (showsTextAsItStands(p, pattern)) {
        if (const std::string* text = value->get<std::string>()) {
            out += *text;
            return;
        }
    }
    std::string text = strFormatParameter(*value, pattern);
    if (p.width > 0) {
        if (p.justification == 'L')
            text = strAlignLeft(text, p.width);
        else if (p.justification == 'R')
            text = strAlignRight(text, p.width);
        else if (p.justification == 'C')
            text = strAlignCenter(text, p.width);
    }
    if (p.upper) text = toUpperText(std::move(text));
    out += text;
}

void appendPlaceholder(std::string& out, std::string_view placeholder,
                       const ParameterCollection& parameters) {
    const Placeholder p = readPlaceholder(placeholder);
    appendPlaceholder(out, p, std::string(p.pattern), parameters.find(p.name));
}

// A template read once into its pieces: literal text and placeholders, in
// order. A placeholder whose width raises keeps the Error, raised when the
// expansion reaches it, as the scanning expansion does.
struct TemplatePiece {
    std::string_view literal;
    bool isPlaceholder = false;
    Placeholder placeholder;
    std::string pattern;
    std::optional<Error> error;
    // The position of the placeholder's name in the bound table of names, -1 when not there.
    mutable int32_t slot = -1;
};
struct CompiledTemplate {
    std::string text;  // the template (the views point into it)
    std::vector<TemplatePiece> pieces;
    mutable const std::string_view* boundNames = nullptr;  // the table the slots are positions in
};

// Binds the template's placeholders to positions of the table (once per table).
void bindTemplate(const CompiledTemplate& c, const ParameterNames& names) {
    if (c.boundNames == names.names) return;
    const CaseBlindIndex::FoldEqual equal;
    for (const TemplatePiece& piece : c.pieces) {
        piece.slot = -1;
        if (!piece.isPlaceholder || piece.error) continue;
        for (std::size_t i = 0; i < names.count; ++i) {
            if (equal(names.names[i], piece.placeholder.name)) {
                piece.slot = static_cast<int32_t>(i);
                break;
            }
        }
    }
    c.boundNames = names.names;
}

// Reads the template into pieces; false for a template too long for the
// 16-bit positions, which the scanning expansion handles.
bool compileTemplate(CompiledTemplate& c) {
    if (c.text.size() > kMaxPosition) return false;
    const auto literal = [&c](std::string_view text) {
        TemplatePiece piece;
        piece.literal = text;
        c.pieces.push_back(std::move(piece));
    };
    std::string_view remaining = c.text;
    while (!remaining.empty()) {
        const std::size_t start = remaining.find("[[");
        const std::size_t end = start == std::string_view::npos ? start : remaining.find("]]", start);
        if (end == std::string_view::npos) {
            literal(remaining);
            break;
        }
        if (start > 0) literal(remaining.substr(0, start));
        TemplatePiece piece;
        piece.isPlaceholder = true;
        try {
            piece.placeholder = readPlaceholder(remaining.substr(start, end + 2 - start));
            piece.pattern = std::string(piece.placeholder.pattern);
        } catch (const Error& e) {
            piece.error = e;
        }
        c.pieces.push_back(std::move(piece));
        remaining.remove_prefix(end + 2);
    }
    return true;
}

// The templates of the settings, read once per thread (a bounded number of
// them), and the last ones met, by the address of their string, their text
// compared: the settings' templates are the same strings call after call, so
// most lookups skip hashing the text.
struct TemplateState {
    std::unordered_map<std::string, std::unique_ptr<CompiledTemplate>> templates;
    RecentEntries<const std::string*, const CompiledTemplate*, 8> recent;
};

const CompiledTemplate* compiledTemplate(const std::string& strTemplate) {
    TemplateState& state = threadState<TemplateState>();
    auto& recent = state.recent;
    auto& templates = state.templates;
    if (const CompiledTemplate* const* found =
            recent.find(&strTemplate, [&](const CompiledTemplate* c) { return c->text == strTemplate; }))
        return *found;
    auto it = templates.find(strTemplate);
    if (it == templates.end()) {
        if (templates.size() >= 256) {
            templates.clear();
            recent.clear();
        }
        auto c = std::make_unique<CompiledTemplate>();
        c->text = strTemplate;
        if (!compileTemplate(*c)) c.reset();
        it = templates.emplace(strTemplate, std::move(c)).first;
    }
    const CompiledTemplate* compiled = it->second.get();
    if (compiled) recent.keep(&strTemplate) = compiled;
    return compiled;
}

// The pieces of a template appended in order, each placeholder's value found
// by valueOf (a ParameterValue).
template <typename ValueOf>
void expandPieces(std::string& out, const CompiledTemplate& c, ValueOf&& valueOf) {
    Value text;  // a held text made a value, for a placeholder that formats it
    for (const TemplatePiece& piece : c.pieces) {
        if (!piece.isPlaceholder) {
            out += piece.literal;
            continue;
        }
        if (piece.error) throw *piece.error;
        const ParameterValue v = valueOf(piece);
        std::string formatted;
        const std::string* held = v.text;
        if (v.amount) {
            formatted = strFormatParameter(Value(*v.amount), *v.amountFormat);
            held = &formatted;
        }
        if (!held) {
            appendPlaceholder(out, piece.placeholder, piece.pattern, v.value);
        } else if (showsTextAsItStands(piece.placeholder, piece.pattern)) {
            out += *held;
        } else {
            text = Value(*held);
            appendPlaceholder(out, piece.placeholder, piece.pattern, &text);
        }
    }
}

}  // namespace

void ParameterCollection::add(std::string_view name, const Value& value) { add(name, Value(value)); }

void ParameterCollection::add(std::string_view name, Value&& value) {
    if (find(name)) raiseDuplicateKey();
    names_.emplace_back(name);
    values_.push_back(std::move(value));
}

const Value* ParameterCollection::find(std::string_view name) const {
    const CaseBlindIndex::FoldEqual equal;
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (equal(names_[i], name)) return &values_[i];
    return nullptr;
}

void ParameterCollection::clear() {
    names_.clear();
    values_.clear();
}

void ParameterCollection::truncate(int32_t count) {
    if (count < 0) count = 0;
    if (static_cast<std::size_t>(count) < names_.size()) {
        names_.resize(static_cast<std::size_t>(count));
        values_.resize(static_cast<std::size_t>(count));
    }
}

std::string strExpandTemplate(const std::string& strTemplate, const ParameterCollection& colParameters) {
    std::string result;
    result.reserve(strTemplate.size() + 32);
    if (const CompiledTemplate* compiled = compiledTemplate(strTemplate)) {
        expandPieces(result, *compiled, [&colParameters](const TemplatePiece& piece) {
            return ParameterValue{colParameters.find(piece.placeholder.name), nullptr};
        });
        return result;
    }
    std::string_view remaining = strTemplate;
    while (!remaining.empty()) {
        const std::size_t start = remaining.find("[[");
        if (start == std::string_view::npos) {
            result += remaining;
            break;
        }
        checkPosition(remaining, start + 1);
        const std::size_t end = remaining.find("]]", start);
        if (end == std::string_view::npos) {
            result += remaining;
            break;
        }
        checkPosition(remaining, end + 2);
        result += remaining.substr(0, start);
        appendPlaceholder(result, remaining.substr(start, end + 2 - start), colParameters);
        remaining.remove_prefix(end + 2);
    }
    return result;
}

std::string strExpandTemplate(const std::string& strTemplate, const ParameterNames& names,
                              const ParameterValue* values) {
    std::string result;
    expandTemplateInto(result, strTemplate, names, values);
    return result;
}

void expandTemplateInto(std::string& strText, const std::string& strTemplate, const ParameterNames& names,
                        const ParameterValue* values) {
    const CompiledTemplate* compiled = compiledTemplate(strTemplate);
    if (!compiled) {
        // Too long to be read into pieces: expanded by scanning, from a collection.
        ParameterCollection parameters;
        for (std::size_t i = 0; i < names.count; ++i) {
            const ParameterValue& v = values[i];
            if (v.value)
                parameters.add(names.names[i], *v.value);
            else if (v.text)
                parameters.add(names.names[i], Value(*v.text));
            else if (v.amount)
                parameters.add(names.names[i], Value(strFormatParameter(Value(*v.amount), *v.amountFormat)));
        }
        strText = strExpandTemplate(strTemplate, parameters);
        return;
    }
    bindTemplate(*compiled, names);
    strText.clear();
    strText.reserve(strTemplate.size() + 32);
    expandPieces(strText, *compiled, [values](const TemplatePiece& piece) {
        return piece.slot >= 0 ? values[piece.slot] : ParameterValue{};
    });
}

std::string strExpandPlaceholder(const std::string& strPlaceholder,
                                 const ParameterCollection& colParameters) {
    std::string result;
    appendPlaceholder(result, strPlaceholder, colParameters);
    return result;
}

Value vntGetParameter(const std::string& strName, const ParameterCollection& colParameters) {
    const Value* value = colParameters.find(strName);
    return value ? *value : Value::null();
}

namespace {

// Formatting is a pure function of the value and the pattern, and the dates,
// numbers and amounts of descriptions repeat from item to item and call to
// call: the texts made already are kept per thread, per pattern, by type and
// exact value (a bounded number of them).
struct KeptTexts {
    std::unordered_map<uint64_t, std::string> byKind[3];  // dates, doubles, amounts
};

// The patterns met last, by the address of their string, their text compared:
// the templates' and the currency's patterns are the same strings call after
// call, so most lookups skip hashing the pattern.
struct RecentPattern {
    const std::string* pattern = nullptr;  // the key of keptTexts
    KeptTexts* kept = nullptr;
};

struct KeptTextState {
    std::unordered_map<std::string, KeptTexts> keptTexts;
    std::size_t keptTextCount = 0;
    RecentEntries<const std::string*, RecentPattern, 4> recentPatterns;
};

KeptTexts& keptTextsOf(KeptTextState& state, const std::string& strPattern) {
    auto& recentPatterns = state.recentPatterns;
    if (const RecentPattern* r = recentPatterns.find(
            &strPattern, [&](const RecentPattern& p) { return *p.pattern == strPattern; }))
        return *r->kept;
    auto& [pattern, kept] = *state.keptTexts.try_emplace(strPattern).first;
    recentPatterns.keep(&strPattern) = RecentPattern{&pattern, &kept};
    return kept;
}

}  // namespace

std::string formatKept(const Value& vntValue, const std::string& strPattern) {
    uint64_t key = 0;
    int kind = 0;
    if (const Date* d = vntValue.get<Date>()) {
        const double serial = d->serial();
        std::memcpy(&key, &serial, sizeof key);
        kind = 0;
    } else if (const double* x = vntValue.get<double>()) {
        std::memcpy(&key, x, sizeof key);
        kind = 1;
    } else if (const Money* m = vntValue.get<Money>()) {
        key = static_cast<uint64_t>(m->raw());
        kind = 2;
    } else {
        return formatValue(vntValue, strPattern);
    }
    KeptTextState& state = threadState<KeptTextState>();
    if (state.keptTextCount > 4096) {
        state.keptTexts.clear();
        state.keptTextCount = 0;
        state.recentPatterns.clear();
    }
    auto& kept = keptTextsOf(state, strPattern).byKind[kind];
    auto it = kept.find(key);
    if (it == kept.end()) {
        it = kept.emplace(key, formatValue(vntValue, strPattern)).first;
        ++state.keptTextCount;
    }
    return it->second;
}

std::string strFormatParameter(const Value& vntValue, const std::string& strFormat) {
    try {
        return formatKept(vntValue, strFormat);
    } catch (...) {
        return "";
    }
}

std::string strAlignLeft(const std::string& strText, int16_t intWidth) {
    if (intWidth <= 0) return "";
    const std::size_t w = static_cast<std::size_t>(intWidth);
    const std::size_t n = utf8Length(strText);
    return n >= w ? utf8Left(strText, w) : strText + blanks(w - n);
}

std::string strAlignRight(const std::string& strText, int16_t intWidth) {
    if (intWidth <= 0) return "";
    const std::size_t w = static_cast<std::size_t>(intWidth);
    const std::size_t n = utf8Length(strText);
    return n >= w ? utf8Right(strText, w) : blanks(w - n) + strText;
}

std::string strAlignCenter(const std::string& strText, int16_t intWidth) {
    if (intWidth <= 0) return "";
    const std::size_t w = static_cast<std::size_t>(intWidth);
    const std::size_t n = utf8Length(strText);
    if (n >= w) return utf8Left(strText, w);
    const std::size_t m = w - n;
    // m / 2 rounded to the nearest whole number, a half going to the even one.
    std::size_t left = m / 2;
    if (m % 2 == 1 && left % 2 == 1) ++left;
    return blanks(left) + strText + blanks(m - left);
}

}  // namespace rating
