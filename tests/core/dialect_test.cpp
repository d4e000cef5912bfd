// SPDX-License-Identifier: Apache-2.0
// The dialect's rules, checked on the core's own text: whatever the CPU
// compiler accepts must also be something every GPU target accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads the core's sources as plain text, cuts them into tokens and compares those with fixed
// lists of names, so no core code is compiled or run here. The tokenizer serves the rule check
// directly, and also the two collectors that gather macro names from the preludes and function
// names from the lane headers. Because it drops comments and strings, words in them cannot break a
// rule. Most checks record a failure and carry on, so one run can report many violations.
const std::string kCoreDir = VODIVO_CORE_DIR;

// A file that cannot be opened records a failure and gives empty text, so the caller still runs
// on. Binary mode keeps the bytes as they are on disk.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Paths are relative to kCoreDir. Those under core/ must be spelled as EveryCoreFileIsChecked
// builds them, and a new file there needs an entry here.
const std::vector<std::string> kCoreFiles = {"vodivo_core.h", "core/codes.h", "core/helpers.h", "core/lut.h",
                                             "core/geometry.h", "core/levels.h", "core/blur.h", "core/scatter.h", "core/light.h",
                                             "core/film.h", "core/lens.h", "core/entry.h"};

enum class Kind { Identifier, Number, Punct, Directive };

// The line is counted from 1 and is the one the token starts on.
struct Token {
    Kind kind;
    std::string text;
    int line;
};

// Tokens of C-family source with comments and string literals dropped; a
// preprocessor line is one Directive token.
std::vector<Token> tokenize(const std::string& s)
{
    std::vector<Token> out;
    int line = 1;
    // True until something other than white space or a comment has been met on the line; only then
    // does a # open a directive.
    bool lineStart = true;
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '\n') {
            ++line;
            lineStart = true;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (s.compare(i, 2, "//") == 0) {
            // Stops on the newline rather than after it, so that the next pass counts the line.
            i = s.find('\n', i);
            if (i == std::string::npos)
                break;
        } else if (s.compare(i, 2, "/*") == 0) {
            const std::size_t end = s.find("*/", i + 2);
            // Newlines inside the comment are counted here, since the jump below skips them. An
            // unclosed comment runs to the end of the text.
            for (std::size_t j = i; j < end && j < s.size(); ++j)
                line += s[j] == '\n' ? 1 : 0;
            i = end == std::string::npos ? s.size() : end + 2;
        } else if (c == '#' && lineStart) {
            // The token ends at the newline even after a backslash, so the continued lines of a
            // macro are cut into ordinary tokens and checked as such. What stands on the
            // directive's own line stays inside its text.
            const std::size_t end = s.find('\n', i);
            out.push_back({Kind::Directive, s.substr(i, end - i), line});
            i = end == std::string::npos ? s.size() : end;
        } else if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            // A backslash takes the next character with it, so an escaped quote does not end the
            // literal.
            while (j < s.size() && s[j] != c)
                j += s[j] == '\\' ? 2 : 1;
            i = j + 1;
            lineStart = false;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t j = i;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_'))
                ++j;
            out.push_back({Kind::Identifier, s.substr(i, j - i), line});
            i = j;
            lineStart = false;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            // A pp-number: digits, letters, dots, and signs after an exponent.
            std::size_t j = i;
            // 1e-3f is one token, while 1-2 is three, because a sign is taken only right after an
            // e. The first character is a digit or a dot, so the look back at j - 1 never leaves
            // the number.
            while (j < s.size()) {
                const char d = s[j];
                if (std::isalnum(static_cast<unsigned char>(d)) || d == '.' || d == '_') {
                    ++j;
                } else if ((d == '+' || d == '-') && (s[j - 1] == 'e' || s[j - 1] == 'E')) {
                    ++j;
                } else {
                    break;
                }
            }
            out.push_back({Kind::Number, s.substr(i, j - i), line});
            i = j;
            lineStart = false;
        } else {
            // Operators of several characters arrive piece by piece: -> is a - followed by a >.
            out.push_back({Kind::Punct, std::string(1, c), line});
            ++i;
            lineStart = false;
        }
    }
    return out;
}

bool isFloatLiteral(const std::string& n)
{
    // In a hexadecimal number an e is a digit, so 0x1E must not pass for an exponent. Of the
    // decimals, 0.5 and 1e3 are floats and 12 is not.
    if (n.size() > 1 && n[0] == '0' && (n[1] == 'x' || n[1] == 'X'))
        return false;
    return n.find('.') != std::string::npos || n.find('e') != std::string::npos || n.find('E') != std::string::npos;
}

TEST(Dialect, CoreObeysTheRules)
{
    // Math only through the underscore names; no casts; records through
    // DECL_STRUCT; ints for booleans; no per-target conditionals.
    const std::set<std::string> rawMath = {
        "pow",   "powf",  "sqrt",  "sqrtf", "exp",   "expf",  "log",   "logf",   "sin",   "sinf",  "cos",
        "cosf",  "floor", "floorf", "fabs", "fabsf", "fmax",  "fmaxf", "fmin",   "fminf", "tan",   "tanf",
        "atan2", "atan2f", "ceil", "ceilf", "round", "roundf", "fmod", "fmodf", "abs", "min", "max", "exp2",
        "log2",  "rsqrt", "native_powr", "clamp", "mix", "fract", "smoothstep", "saturate"};
    // These are refused wherever they stand as a whole word, whereas the math names above count
    // only when called. DECL_STRUCT is a word of its own and passes.
    const std::set<std::string> forbidden = {"double", "struct", "bool", "true", "false", "static_cast",
                                             "reinterpret_cast", "const_cast", "unsigned", "long", "short",
                                             "class", "template", "namespace", "operator", "auto"};
    // The type names that the cast check below looks for between brackets; a new type of the
    // dialect has to be added to be covered.
    const std::set<std::string> castTypes = {"int", "float", "float3", "char", "VIDX", "vfloat", "vint", "vmask"};
    for (const std::string& file : kCoreFiles) {
        const std::vector<Token> toks = tokenize(readText(kCoreDir + "/" + file));
        // Without this, an empty file would pass every rule below.
        ASSERT_FALSE(toks.empty()) << file;
        for (std::size_t i = 0; i < toks.size(); ++i) {
            const Token& t = toks[i];
            const std::string where = file + ":" + std::to_string(t.line) + ": ";
            if (t.kind == Kind::Number && isFloatLiteral(t.text)) {
                // 0.5f passes; 0.5 fails, and so does 1e-3, whose last character is a 3.
                const char last = t.text.back();
                EXPECT_TRUE(last == 'f' || last == 'F') << where << "float literal without f: " << t.text;
            }
            if (t.kind == Kind::Identifier) {
                // A comment between the name and its bracket does not hide a call, as comments
                // leave no token.
                const bool call = i + 1 < toks.size() && toks[i + 1].text == "(";
                EXPECT_FALSE(call && rawMath.count(t.text)) << where << "math outside the dialect: " << t.text;
                EXPECT_FALSE(forbidden.count(t.text)) << where << "not in the dialect: " << t.text;
                // The image only through TEXR/TEXG/TEXB; the entry alone reads alpha.
                if (t.text == "src" && file != "core/entry.h" && i + 1 < toks.size()) {
                    // The - is the first half of ->. Handing src on as an argument is allowed.
                    EXPECT_TRUE(toks[i + 1].text != "[" && toks[i + 1].text != "-") << where << "direct read of src";
                }
            }
            // A C-style cast: "(" type ")" followed by an operand.
            if (t.kind == Kind::Punct && t.text == "(" && i + 3 < toks.size() && castTypes.count(toks[i + 1].text) &&
                toks[i + 2].text == ")" && (toks[i + 3].kind != Kind::Punct || toks[i + 3].text == "(")) {
                // An operand is a name, a number or another bracket: (int)x and (float)(a + b) are
                // reported, while (int) before a comma or a semicolon is not.
                ADD_FAILURE() << where << "cast; use F2I / I2F";
            }
            if (t.kind == Kind::Directive) {
                // The short prefixes also take in #ifdef, #ifndef, #else and #elif. Include guards
                // count as conditionals too, so a core file cannot use one.
                const bool conditional = t.text.rfind("#if", 0) == 0 || t.text.rfind("#el", 0) == 0 ||
                                         t.text.rfind("#endif", 0) == 0;
                EXPECT_FALSE(conditional) << where << "per-target conditional: " << t.text;
                const bool include = t.text.rfind("#include", 0) == 0;
                EXPECT_FALSE(include && t.text.find('<') != std::string::npos) << where << "system include";
            }
        }
    }
}

// A new file of the core is linted too.
TEST(Dialect, EveryCoreFileIsChecked)
{
    // Looks at the direct entries of core/ only. The opposite case, a listed file that does not
    // exist, fails in readText.
    for (const auto& entry : std::filesystem::directory_iterator(kCoreDir + "/core")) {
        const std::string name = "core/" + entry.path().filename().string();
        EXPECT_NE(std::find(kCoreFiles.begin(), kCoreFiles.end(), name), kCoreFiles.end()) << name;
    }
}

// The names a prelude defines, in order, with the shared parts it includes from
// its own folder read in place. A prelude's own helpers for a shared part
// (VODIVO_...) are not names of the dialect.
std::vector<std::string> preludeDefines(const std::string& file)
{
    // Conditionals are not evaluated, so a name defined in two branches is listed twice. The order
    // is that of the text, with an included part's names standing where its #include stands.
    std::vector<std::string> names;
    for (const Token& t : tokenize(readText(kCoreDir + "/prelude/" + file))) {
        if (t.kind != Kind::Directive)
            continue;
        if (t.text.rfind("#include \"", 0) == 0) {
            // The prefix matched above is 10 characters long, so the file name starts at index 10
            // and runs to the closing quote.
            const std::size_t q = t.text.find('"', 10);
            const std::string name = t.text.substr(10, q - 10);
            // An include that is not found in the prelude folder adds no names. The recursion
            // relies on the shared parts not including one another in a circle.
            if (std::filesystem::exists(kCoreDir + "/prelude/" + name))
                for (std::string& n : preludeDefines(name))
                    names.push_back(std::move(n));
            continue;
        }
        if (t.text.rfind("#define", 0) != 0)
            continue;
        // The name starts after the 7 characters of #define and ends at the first character that
        // cannot belong to it, so macros with and without parameters give the bare name.
        // Parameters and bodies are not compared.
        std::size_t a = t.text.find_first_not_of(" \t", 7);
        std::size_t b = a;
        while (b < t.text.size() && (std::isalnum(static_cast<unsigned char>(t.text[b])) || t.text[b] == '_'))
            ++b;
        if (t.text.compare(a, 7, "VODIVO_") != 0)
            names.push_back(t.text.substr(a, b - a));
    }
    return names;
}

// Every prelude defines the same names in the same order.
TEST(Dialect, PreludesDefineTheSameNamesInOrder)
{
    const auto defines = preludeDefines;
    const std::vector<std::string> cpu = defines("cpu.h");
    const std::vector<std::string> required = {
        "DEV",    "SRCPTR", "PPTR",    "LUTPTR", "LVLPTR", "make_float3", "DECL_STRUCT", "RECIN", "vfloat", "vint", "vmask",
        "vidx", "VSEL", "LANES_ALL", "LANES_ANY", "_powf",  "_sqrtf",     "_expf",
        "_logf",  "_sinf",  "_cosf",   "_floorf", "_fabs",      "_fmaxf",      "_fminf", "TEXP",       "TEXA",
        "TIDX",   "TEXR",   "TEXG",    "TEXB",   "TEXRGB", "LTEXR",  "LTEXG",  "LTEXB", "LTEXRGB", "HAVE_LEVELS",
        "LVV", "LVRGB", "LVPAIR", "LVQUAD", "LUTV", "LUTRGB", "F2I", "I2F", "FRAME_SEED", "JIT_PHASE", "PARAMS_BEGIN",
        "PARAMS_END", "KERNEL_ENTRY", "KERNEL_BLOCK", "KERNEL_X", "KERNEL_Y", "LEVELS_ENTRY", "LEVELS_PASS"};
    // This position only moves forward, which is what checks the order; other names may stand in
    // between. One missing name sends it to the end and makes all later ones fail too, so the
    // first failure reported is the one to look at.
    std::size_t at = 0;
    for (const std::string& name : required) {
        while (at < cpu.size() && cpu[at] != name)
            ++at;
        EXPECT_LT(at, cpu.size()) << name << " missing or out of order in the CPU prelude";
    }
    // Here the whole lists must be equal, so a name added to the CPU prelude has to be added to
    // each of these at the same place.
    for (const char* other : {"opencl.h", "metal.h", "cuda.h", "cpu_lanes.h"})
        EXPECT_EQ(defines(other), cpu) << other;
}

// Names a lane header or a primitive header defines with its inline macro:
// the identifier before the parameter list of each such function.
std::set<std::string> inlineNames(const std::string& file, const std::string& macro)
{
    // The macro's own #define is a Directive token and so is not taken for a function. Being a
    // set, it holds overloads of one name once.
    std::set<std::string> names;
    const std::vector<Token> t = tokenize(readText(kCoreDir + "/" + file));
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t[i].kind != Kind::Identifier || t[i].text != macro)
            continue;
        // Walks over the return type to the first identifier directly followed by a bracket: after
        // the macro, "vfloat laneX(" gives laneX.
        std::size_t j = i + 1;
        while (j + 1 < t.size() && !(t[j].kind == Kind::Identifier && t[j + 1].text == "("))
            ++j;
        if (j + 1 < t.size())
            names.insert(t[j].text);
    }
    return names;
}

// The core runs on every lane width through the same names: whatever the
// lane prelude and the row functions call (lane...) both lane headers define,
// and both implementations of the sixteen-lane primitives define the same
// set, so the emulation covers every primitive.
TEST(Dialect, LaneHeadersOfferTheSameNames)
{
    const std::set<std::string> eight = inlineNames("vodivo_lanes_avx2.h", "VODIVO_LANE_INLINE");
    const std::set<std::string> sixteen = inlineNames("vodivo_lanes_x16.h", "VODIVO_LANE_INLINE");
    // Gathers identifiers that begin with lane, whether called or only mentioned, except the bare
    // word lane.
    std::set<std::string> used;
    for (const char* file : {"prelude/cpu_lanes.h", "vodivo_cpu_rows.h"})
        for (const Token& t : tokenize(readText(kCoreDir + "/" + file)))
            if (t.kind == Kind::Identifier && t.text.rfind("lane", 0) == 0 && t.text != "lane")
                used.insert(t.text);
    // Guards against a check that passes because next to nothing was collected, for instance after
    // a change of naming. The limit of 40 below does the same for the primitives.
    EXPECT_GT(used.size(), 10u);
    for (const std::string& n : used) {
        EXPECT_TRUE(eight.count(n)) << n << " is missing from vodivo_lanes_avx2.h";
        EXPECT_TRUE(sixteen.count(n)) << n << " is missing from vodivo_lanes_x16.h";
    }
    // The comparison runs one way: each AVX-512 name needs an emulation, while the emulation may
    // have helpers of its own as long as the lane header does not call them.
    const std::set<std::string> avx512 = inlineNames("vodivo_x16_avx512.h", "VODIVO_X16");
    const std::set<std::string> pair = inlineNames("vodivo_x16_avx2pair.h", "VODIVO_X16");
    EXPECT_GT(avx512.size(), 40u);
    for (const std::string& n : avx512)
        EXPECT_TRUE(pair.count(n)) << n << " has no emulation in vodivo_x16_avx2pair.h";
    // What the lane header uses is the primitives' x16 and x8d names only.
    const std::string header = readText(kCoreDir + "/vodivo_lanes_x16.h");
    for (const std::string& n : pair) {
        if (!avx512.count(n)) {
            // A plain text search over the whole header, comments included, so the name followed
            // by a bracket counts there as well, even as the tail of a longer name.
            EXPECT_EQ(header.find(n + "("), std::string::npos) << n << " (an emulation helper) is used by the lane header";
        }
    }
}

} // namespace
