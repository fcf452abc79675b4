// The tool's login and access codes. The user name is a plain setting; the password and the codes
// are kept only as salted password hashes (libsodium, Argon2id) in "Login.ini" beside the
// executable, with the shipped defaults compiled in as hashes. Comparisons are constant-time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vr31bench {

class CSecrets {
  public:
    enum class Secret { Password, AdvancedCode, Level3Code, Level4Code };

    explicit CSecrets(std::filesystem::path baseDir);

    std::string userName() const;
    // Both entries are taken in upper case, as the login dialog always did.
    bool checkLogin(std::string_view user, std::string_view password) const;
    // The access level an advanced-operation code grants: 4, 3 or 2; -1 for none. Exact match.
    int levelForCode(std::string_view code) const;

    // Replaces a secret (stored as a fresh hash) or the user name; false when it cannot be saved.
    bool setSecret(Secret which, std::string_view plain);
    bool setUserName(std::string_view name);

    const std::filesystem::path& file() const { return file_; }

  private:
    bool matches(Secret which, std::string_view plain) const;
    std::filesystem::path file_;
};

}  // namespace vr31bench
