// Password hashes through libsodium's crypto_pwhash_str (salted Argon2id, constant-time verify).
#include "vr31bench/Secrets.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>

#include "kova/profile.h"

namespace vr31bench {
namespace {

// Every setting here lives in this section of Login.ini under baseDir.
constexpr const char* kSection = "Login";
constexpr const char* kDefaultUser = "TOLMARVEXI";

// matches uses shippedHash as the fallback when Login.ini has no value under key.
struct SecretKey {
    const char* key;
    const char* shippedHash;  // empty: no default, the level stays unreachable until set
};

// Levels 3 and 4 have an empty fallback, so their codes match nothing until setSecret stores a
// hash.
SecretKey keyOf(CSecrets::Secret which) {
    switch (which) {
        case CSecrets::Secret::Password:
            return {"PasswordHash",
                    "$argon2id$v=19$m=65536,t=2,p=1$+Iep3czR1WvGWjEWoPYUZA$"
                    "FM479dFfoFu5UQxpEZneTH+IcczXjmX3bAlcney1UxE"};
        case CSecrets::Secret::AdvancedCode:
            return {"AdvancedCodeHash",
                    "$argon2id$v=19$m=65536,t=2,p=1$sHjW47T9Pl7q6i1avfcgXw$"
                    "zI7mgAI9N1KLmz0A9MGhmSTPH8LAQZPh1Lu8p9DUkJY"};
        case CSecrets::Secret::Level3Code:
            return {"Level3CodeHash", ""};
        case CSecrets::Secret::Level4Code:
            return {"Level4CodeHash", ""};
    }
    // Reached only for a value outside the four enumerators. Its empty hash makes matches return
    // false.
    return {"", ""};
}

std::string upper(std::string_view text) {
    std::string out(text);
    // toupper receives an unsigned char value, so bytes above 127 are not passed as negative
    // numbers.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

bool sodiumReady() {
    // The function-local static runs sodium_init once, on first use. A failure is kept, and every
    // later match or set then returns false.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

CSecrets::CSecrets(std::filesystem::path baseDir) : file_(std::move(baseDir) / "Login.ini") {}

std::string CSecrets::userName() const {
    return kova::profile::getString(kSection, "UserName", kDefaultUser, file_.string());
}

bool CSecrets::matches(Secret which, std::string_view plain) const {
    const SecretKey key = keyOf(which);
    const std::string hash =
        kova::profile::getString(kSection, key.key, key.shippedHash, file_.string());
    // An empty stored hash or an empty input never matches, so a zero-length code unlocks no
    // level.
    if (hash.empty() || plain.empty() || !sodiumReady()) return false;
    // The verify reads the salt and cost settings from the stored string itself, so hashes made
    // with other limits still verify.
    return crypto_pwhash_str_verify(hash.c_str(), plain.data(), plain.size()) == 0;
}

bool CSecrets::checkLogin(std::string_view user, std::string_view password) const {
    // Both names are upper-cased, so the user name is compared without regard to case. The
    // password is upper-cased before matching too.
    const std::string expected = upper(userName());
    const std::string given = upper(user);
    // The user name is no secret, but compare it without an early exit all the same.
    const bool userOk = given.size() == expected.size() &&
                        sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
    // matches runs even when userOk is false, so a wrong name costs the same hashing time as a
    // right one.
    const bool passwordOk = matches(Secret::Password, upper(password));
    return userOk && passwordOk;
}

int CSecrets::levelForCode(std::string_view code) const {
    // Higher levels are tried first, so a code stored for several levels returns the highest. -1
    // means no level matched.
    if (matches(Secret::Level4Code, code)) return 4;
    if (matches(Secret::Level3Code, code)) return 3;
    if (matches(Secret::AdvancedCode, code)) return 2;
    return -1;
}

bool CSecrets::setSecret(Secret which, std::string_view plain) {
    if (plain.empty() || !sodiumReady()) return false;
    // The login compares the password in upper case, so it is stored that way.
    const std::string value = which == Secret::Password ? upper(plain) : std::string(plain);
    // crypto_pwhash_str writes a null-terminated string that fits in crypto_pwhash_STRBYTES, and
    // that string is stored as the key's value.
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, value.data(), value.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return false;
    return kova::profile::writeString(kSection, keyOf(which).key, hash, file_.string());
}

bool CSecrets::setUserName(std::string_view name) {
    // An empty name is refused, and any other name is stored upper-cased.
    if (name.empty()) return false;
    return kova::profile::writeString(kSection, "UserName", upper(name).c_str(), file_.string());
}

}  // namespace vr31bench
