/*
 * Parses the line-based dialog template text into a DialogTemplate and loads such a template from
 * the embedded resources by its numeric id. Each line is split by Tokenize into plain words and
 * quoted texts, then checked strictly: the first non-empty line must be the header, and each later
 * line is a control, or an item line attached to the combo or list box just above it. The kKinds
 * and kFlags tables map template words to enum values in both directions. ParseDialogTemplate
 * resets its output first and stops at the first fault, reporting the line number.
 */
#include "platform/DialogTemplate.h"

#include <charconv>
#include <cstdio>

#include "platform/Resources.h"
#include "platform/TextCodec.h"

namespace {

// Pairs a template word with its control kind; kKinds is searched by word when parsing and by kind
// in DialogControlKindName.
struct KindName {
    const char* name;
    DialogControlKind kind;
};
constexpr KindName kKinds[] = {
    {"static", DialogControlKind::Static},     {"group", DialogControlKind::Group},
    {"edit", DialogControlKind::Edit},         {"button", DialogControlKind::Button},
    {"default", DialogControlKind::Default},   {"check", DialogControlKind::Check},
    {"radio", DialogControlKind::Radio},       {"ownerdraw", DialogControlKind::OwnerDraw},
    {"combo", DialogControlKind::Combo},       {"list", DialogControlKind::List},
    {"listbox", DialogControlKind::ListBox},   {"tree", DialogControlKind::Tree},
    {"progress", DialogControlKind::Progress}, {"html", DialogControlKind::Html},
    {"folder", DialogControlKind::Folder},
};

struct FlagName {
    const char* name;
    DWORD flag;
};
// Flag words a control line may list after its optional text; each maps to one DCF_ bit, and the
// bits are OR-ed together.
constexpr FlagName kFlags[] = {
    {"digits", DCF_DIGITS},
    {"password", DCF_PASSWORD},
    {"multiline", DCF_MULTILINE},
    {"readonly", DCF_READONLY},
    {"center", DCF_CENTER},
    {"right", DCF_RIGHT},
    {"tabgroup", DCF_TABGROUP},
    {"disabled", DCF_DISABLED},
    {"hidden", DCF_HIDDEN},
    {"dropdown", DCF_DROPDOWN},
    {"sort", DCF_SORT},
    {"vscroll", DCF_VSCROLL},
    {"report", DCF_REPORT},
    {"singlesel", DCF_SINGLESEL},
    {"showselalways", DCF_SHOWSELALWAYS},
    {"editlabels", DCF_EDITLABELS},
    {"ownerdrawfixed", DCF_OWNERDRAWFIXED},
    {"nosortheader", DCF_NOSORTHEADER},
    {"noheader", DCF_NOHEADER},
    {"checkboxes", DCF_CHECKBOXES},
    {"fullrowselect", DCF_FULLROWSELECT},
    {"gridlines", DCF_GRIDLINES},
    {"hasbuttons", DCF_HASBUTTONS},
    {"haslines", DCF_HASLINES},
    {"linesatroot", DCF_LINESATROOT},
};

// A word or a quoted text from one line; quoted tells the two apart, since "child" and child parse
// differently.
struct Token {
    std::string text;
    bool quoted = false;
};

// Splits one line into words and quoted texts; a '#' outside quotes ends it.
bool Tokenize(std::string_view line, std::vector<Token>& tokens, std::string& error) {
    // Scans from i, skipping blanks and CR so that CRLF line ends and indentation are ignored.
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '#') break;
        Token t;
        if (c == '"') {
            t.quoted = true;
            ++i;
            bool closed = false;
            // Reads up to the closing quote, translating the four escapes; the escaped character
            // is consumed here, so an escaped quote never closes the text.
            while (i < line.size()) {
                char q = line[i++];
                if (q == '"') {
                    closed = true;
                    break;
                }
                if (q == '\\') {
                    // A backslash as the last character leaves closed false, which is reported as
                    // unterminated below.
                    if (i >= line.size()) break;
                    char e = line[i++];
                    switch (e) {
                    case '"':
                    case '\\':
                        t.text += e;
                        break;
                    case 'n':
                        t.text += '\n';
                        break;
                    case 't':
                        t.text += '\t';
                        break;
                    default:
                        error = std::string("unknown escape \\") + e;
                        return false;
                    }
                    continue;
                }
                t.text += q;
            }
            if (!closed) {
                error = "unterminated quoted text";
                return false;
            }
            // Rejects text glued to a closing quote, such as "abc"def or "abc"#, so each token
            // ends at a blank or the end of the line.
            if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
                error = "a quoted text must be followed by a blank";
                return false;
            }
        } else {
            // A word stops at a quote or '#', so abc"def" yields the word abc followed by the
            // quoted text def.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
                   line[i] != '"' && line[i] != '#')
                t.text += line[i++];
        }
        tokens.push_back(std::move(t));
    }
    return true;
}

// Accepts only an unquoted decimal that fills the whole token and lies in [min, max]; "12px" fails
// because from_chars stops before 'p', and a leading '+' is not accepted.
bool ToInt(const Token& t, int& v, int min, int max) {
    if (t.quoted || t.text.empty()) return false;
    const char* b = t.text.data();
    const char* e = b + t.text.size();
    auto [p, ec] = std::from_chars(b, e, v);
    return ec == std::errc() && p == e && v >= min && v <= max;
}

// The decode result is ignored because ParseDialogTemplate rejects the whole text unless it is
// strict UTF-8 before any token is converted.
CStringW Wide(const std::string& utf8) {
    std::wstring w;
    TextCodec::DecodeUtf8Strict(utf8, w); // the whole file was checked before
    return CStringW(w);
}

} // namespace

// Reverse lookup through kKinds; "?" comes back for a value the table lacks.
const char* DialogControlKindName(DialogControlKind kind) {
    for (const KindName& k : kKinds)
        if (k.kind == kind) return k.name;
    return "?";
}

bool ParseDialogTemplate(std::string_view text, DialogTemplate& out, std::string& error) {
    // Clears out so that no fields from an earlier parse survive when this one fails partway.
    out = DialogTemplate{};
    // Drops a UTF-8 byte order mark so that the first word compares as plain "dialog".
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (std::wstring all; !TextCodec::DecodeUtf8Strict(text, all)) {
        error = "the template is not UTF-8";
        return false;
    }
    bool haveHeader = false;
    int lineNo = 0;
    size_t pos = 0;
    auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(lineNo) + ": " + what;
        return false;
    };
    // The <= bound gives a final line without a newline its own pass; for "a\nb" the passes see
    // "a", then "b" with pos moving to 4, which ends the loop.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        std::vector<Token> tok;
        std::string tokError;
        if (!Tokenize(line, tok, tokError)) return fail(tokError);
        if (tok.empty()) {
            // A blank line at the very end, left by a trailing newline, ends parsing instead of
            // looping past the text.
            if (end == text.size()) break;
            continue;
        }
        if (tok[0].quoted) return fail("a line must start with a word");
        const std::string& word = tok[0].text;
        if (!haveHeader) {
            // dialog <id> <w> <h> "<caption>" font "<face>" <pt> [child] [resizable]
            if (word != "dialog") return fail("expected the header line 'dialog <id> <w> <h> ...'");
            // Eight tokens are the minimum for dialog, id, width, height, caption, font, face and
            // point size; options follow from index 8.
            if (tok.size() < 8) return fail("the header line is incomplete");
            if (!ToInt(tok[1], out.id, 1, 65535)) return fail("bad dialog id '" + tok[1].text + "'");
            if (!ToInt(tok[2], out.cx, 1, 4096) || !ToInt(tok[3], out.cy, 1, 4096))
                return fail("bad dialog size");
            if (!tok[4].quoted) return fail("the caption must be quoted");
            out.caption = Wide(tok[4].text);
            if (tok[5].quoted || tok[5].text != "font") return fail("expected 'font' after the caption");
            if (!tok[6].quoted || tok[6].text.empty()) return fail("the font face must be quoted");
            out.face = Wide(tok[6].text);
            if (!ToInt(tok[7], out.pointSize, 1, 72)) return fail("bad font size '" + tok[7].text + "'");
            for (size_t i = 8; i < tok.size(); ++i) {
                // Each option is accepted once; a repeated child or resizable fails as an unknown
                // dialog option.
                if (!tok[i].quoted && tok[i].text == "child" && !out.child)
                    out.child = true;
                else if (!tok[i].quoted && tok[i].text == "resizable" && !out.resizable)
                    out.resizable = true;
                else
                    return fail("unknown dialog option '" + tok[i].text + "'");
            }
            haveHeader = true;
            continue;
        }
        if (word == "dialog") return fail("a second header line");
        if (word == "item") {
            if (tok.size() != 2 || !tok[1].quoted) return fail("expected item \"<text>\"");
            // Items attach to the last control parsed, so an item line is valid only directly
            // after a combo or listbox control or after earlier items for it.
            if (out.controls.empty() || (out.controls.back().kind != DialogControlKind::Combo &&
                                         out.controls.back().kind != DialogControlKind::ListBox))
                return fail("an item line must follow a combo or listbox control");
            out.controls.back().items.push_back(Wide(tok[1].text));
            continue;
        }
        DialogControlTemplate c;
        bool known = false;
        // Template words are distinct, so at most one entry matches.
        for (const KindName& k : kKinds)
            if (word == k.name) {
                c.kind = k.kind;
                known = true;
            }
        if (!known) return fail("unknown control kind '" + word + "'");
        if (tok.size() < 6) return fail("expected <kind> <id> <x> <y> <w> <h>");
        // -1 and 0 are allowed as ids; only positive ids are checked for uniqueness below.
        if (!ToInt(tok[1], c.id, -1, 65535)) return fail("bad control id '" + tok[1].text + "'");
        if (!ToInt(tok[2], c.x, 0, 4096) || !ToInt(tok[3], c.y, 0, 4096) || !ToInt(tok[4], c.cx, 0, 4096) ||
            !ToInt(tok[5], c.cy, 0, 4096))
            return fail("bad control rectangle");
        // Each value is at most 4096, so the sums cannot overflow; a control at x 100 with width
        // 60 needs a dialog at least 160 wide.
        if (c.x + c.cx > out.cx || c.y + c.cy > out.cy) return fail("the control lies outside the dialog");
        size_t i = 6;
        // Only the first token after the rectangle may be a quoted text; any later quoted token is
        // a second text.
        if (i < tok.size() && tok[i].quoted) c.text = Wide(tok[i++].text);
        for (; i < tok.size(); ++i) {
            if (tok[i].quoted) return fail("a second text");
            bool flagKnown = false;
            for (const FlagName& f : kFlags)
                if (tok[i].text == f.name) {
                    // A repeated flag word is an error and is not silently merged.
                    if (c.flags & f.flag) return fail("flag '" + tok[i].text + "' given twice");
                    c.flags |= f.flag;
                    flagKnown = true;
                }
            if (!flagKnown) return fail("unknown flag '" + tok[i].text + "'");
        }
        if (c.id > 0)
            for (const DialogControlTemplate& o : out.controls)
                if (o.id == c.id) return fail("control id " + std::to_string(c.id) + " is used twice");
        // Records the source line so later diagnostics about this control can point back into the
        // file.
        c.line = lineNo;
        out.controls.push_back(std::move(c));
    }
    // Reached for an empty file or one with only blanks and comments.
    if (!haveHeader) {
        error = "no header line";
        return false;
    }
    return true;
}

namespace Platform {

bool LoadDialogTemplate(UINT id, DialogTemplate& out, std::string* error) {
    // The trailing hyphen keeps id 12 from matching a file such as 120-name.dlg.
    std::string prefix = "dialogs/" + std::to_string(id) + "-";
    std::string err;
    std::string found;
    // Every listed resource is checked and the last match wins when several files share the id
    // prefix.
    for (const std::string& path : ListResources("dialogs"))
        if (path.compare(0, prefix.size(), prefix) == 0 && path.size() > 4 &&
            path.compare(path.size() - 4, 4, ".dlg") == 0)
            found = path;
    if (found.empty()) {
        err = "no dialog template " + std::to_string(id);
    } else if (auto bytes = LoadResource(found)) {
        std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        if (ParseDialogTemplate(text, out, err)) {
            // The header id must equal the requested id, so a renamed file cannot load under the
            // wrong number.
            if (out.id == int(id)) return true;
            err = "header id " + std::to_string(out.id) + " differs from the file name";
        }
        // Parse faults and id mismatches are both prefixed with the resource path before being
        // logged.
        err = found + ": " + err;
    } else {
        err = "cannot read " + found;
    }
    std::fprintf(stderr, "Dialog template: %s\n", err.c_str());
    if (error) *error = err;
    return false;
}

} // namespace Platform
