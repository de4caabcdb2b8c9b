#include "HostConfig.h"

#include <cerrno>
#include <cstdlib>

namespace testhost {
namespace {

// Base 0 lets strtol read prefixes: "0x10" gives 16 and "010" gives 8. Trailing text such as
// "60fps" is refused, and out is written only on success.
bool ParseInt(const std::string& text, int32_t* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Splits at the first equals sign, so "log=a=b" gives the value "a=b". An empty value passes, an
// empty key does not.
bool SplitOption(const std::string& arg, std::string* key, std::string* value) {
    size_t eq = arg.find('=');
    if (eq == std::string::npos) return false;
    *key = Trim(arg.substr(0, eq));
    *value = Trim(arg.substr(eq + 1));
    return !key->empty();
}

}  // namespace

bool ApplyOption(HostConfig& c, const std::string& key, const std::string& value,
                 std::string* error) {
    struct IntOption {
        const char* name;
        int32_t HostConfig::*field;
        int32_t minimum, maximum;
    };
    static const IntOption kInts[] = {
        {"playFrames", &HostConfig::playFrames, 0, INT32_MAX},
        {"offlineFrames", &HostConfig::offlineFrames, -1, INT32_MAX},
        {"maxFrames", &HostConfig::maxFrames, 0, INT32_MAX},
        {"fps", &HostConfig::fps, 1, 1000},
        {"players", &HostConfig::players, 1, 3},
        {"divergeAt", &HostConfig::divergeAt, 0, INT32_MAX},
        {"startLateMs", &HostConfig::startLateMs, 0, 10000},
        {"refreshPacing", &HostConfig::refreshPacing, 0, 1},
    };
    struct TextOption {
        const char* name;
        std::string HostConfig::*field;
    };
    static const TextOption kTexts[] = {
        {"log", &HostConfig::log},
        {"stopFile", &HostConfig::stopFile},
        {"stepFile", &HostConfig::stepFile},
        {"keysFile", &HostConfig::keysFile},
    };
    for (const IntOption& o : kInts) {
        if (key != o.name) continue;
        int32_t v;
        if (!ParseInt(value, &v) || v < o.minimum || v > o.maximum) {
            if (error) *error = "bad number for " + key + ": " + value;
            return false;
        }
        c.*o.field = v;
        return true;
    }
    for (const TextOption& o : kTexts) {
        if (key != o.name) continue;
        c.*o.field = value;
        return true;
    }
    if (error) *error = "unknown option: " + key;
    return false;
}

bool ApplyScript(HostConfig& c, const std::string& text, std::string* error) {
    size_t at = 0;
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        // Without a further newline the position moves past the end, which stops the loop after
        // the last line. For the 7 characters of "a=1\nb=2" it goes 0, 4, 8.
        at = nl == std::string::npos ? text.size() + 1 : nl + 1;
        size_t hash = line.find('#');
        // Cuts at the first '#' anywhere in the line, so a script value cannot contain that
        // character.
        if (hash != std::string::npos) line.erase(hash);
        line = Trim(line);
        if (line.empty()) continue;
        std::string key, value;
        if (!SplitOption(line, &key, &value)) {
            if (error) *error = "not key=value: " + line;
            return false;
        }
        if (!ApplyOption(c, key, value, error)) return false;
    }
    return true;
}

bool ApplyArguments(HostConfig& c, const std::vector<std::string>& args,
                    bool (*readFile)(const std::string& path, std::string* text),
                    std::string* error) {
    // Plain options wait here until all scripts are applied, so "--fps=30" wins even when it
    // stands before "--script=FILE". Among repeated options the last one wins.
    std::vector<std::pair<std::string, std::string>> options;
    for (const std::string& a : args) {
        std::string key, value;
        // The prefix test comes first because substr(2) would throw on an argument shorter than
        // two characters.
        if (a.compare(0, 2, "--") != 0 || !SplitOption(a.substr(2), &key, &value)) {
            if (error) *error = "not --key=value: " + a;
            return false;
        }
        // Handled only here: a "script" line inside a script file is an unknown option, so scripts
        // cannot nest.
        if (key == "script") {
            std::string text;
            if (!readFile || !readFile(value, &text)) {
                if (error) *error = "cannot read script " + value;
                return false;
            }
            if (!ApplyScript(c, text, error)) return false;
        } else {
            options.emplace_back(key, value);
        }
    }
    for (const auto& kv : options)
        if (!ApplyOption(c, kv.first, kv.second, error)) return false;
    return true;
}

}  // namespace testhost
