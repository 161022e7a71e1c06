// veltra-update-publish: makes the signing key of a release channel and the
// signed manifest of a release.
//
//   veltra-update-publish keygen KEY.pem
//       writes a new Ed25519 private key (mode 0600) and prints the public key
//       as the client's build setting VELTRA_UPDATE_PUBLIC_KEY expects it.
//   veltra-update-publish manifest --version 0.9.5 --version-code 905
//       --release-time 2026-01-05T10:00:00+08:00 --package linux-x64 FILE.zip URL
//       [--package PLATFORM FILE URL ...] [--notes TEXT] [--policy optional|force]
//       [--min-supported CODE] [--silent-download] [--key-id ID] [--private-key KEY.pem]
//       prints the manifest, signed when a key is given.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/decimal.hpp"
#include "tools/update_publish/publish.hpp"

namespace {

using veltra::Error;
using veltra::Result;
using veltra::Status;
namespace publish = veltra::publish;
namespace updatemanifest = veltra::updatemanifest;

// Turns command-line arguments into a call of keygen() or manifest(), which do their work through
// the publish and updatemanifest libraries and return the exit status. Every failure goes through
// fail(), which writes to standard error and yields 1, so standard output carries nothing but the
// public key or the finished manifest and can be redirected to a file. Library calls return a
// Result or Status that is tested before its value is used, and the first error ends the run.
int fail(const std::string& message) {
    std::cerr << "veltra-update-publish: " << message << "\n";
    return 1;
}

int usage() {
    return fail(
        "usage: veltra-update-publish keygen KEY.pem\n"
        "       veltra-update-publish manifest --version V --version-code N --release-time RFC3339\n"
        "           --package PLATFORM FILE URL [--package ...] [--notes TEXT] [--policy optional|force]\n"
        "           [--min-supported N] [--silent-download] [--key-id ID] [--private-key KEY.pem]");
}

int keygen(const std::string& path) {
    Result<publish::SigningKey> key = publish::generateSigningKey();
    if (!key) return fail(key.error().message());
    Result<std::string> pem = publish::signingKeyToPEM(*key);
    if (!pem) return fail(pem.error().message());
    // O_EXCL refuses a path that already exists, so an earlier key is not overwritten, and the
    // mode applies from creation, so the key is at no moment readable by others.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(path + ": " + std::strerror(errno));
    const bool written = ::write(fd, pem->data(), pem->size()) == static_cast<ssize_t>(pem->size());
    // close() stands first in the condition so that it runs even after a short write, and its own
    // error counts as a failed write. The public key is printed only once this has passed.
    if (::close(fd) != 0 || !written) return fail(path + ": cannot write the key");
    std::cout << publish::publicKeySetting(*key) << "\n";
    return 0;
}

Result<std::int64_t> integer(const std::string& text, const char* option) {
    const std::optional<std::int64_t> v = veltra::parseDecimal(text);
    if (!v) return Error(std::string(option) + " needs a whole number");
    return *v;
}

// Collects the options over the defaults set first, then validates, signs if a key was given, and
// prints. An option given twice keeps its last value.
int manifest(const std::vector<std::string>& args) {
    updatemanifest::Manifest m;
    m.SchemaVersion = 1;
    m.Channel = "stable";
    m.UpdatePolicy = "optional";
    std::string keyPath;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // True when at least n arguments follow the current one. With 4 arguments and --package at
        // index 0, value(3) holds as 0 + 3 < 4; with 3 arguments it does not, and the option falls
        // through the chain to usage().
        const auto value = [&](std::size_t n = 1) { return i + n < args.size(); };
        if (a == "--silent-download") {
            m.SilentDownload = true;
        } else if (a == "--package" && value(3)) {
            // The platform, file and URL sit at i + 1 to i + 3. The platform serves as the key, so
            // naming it again replaces the earlier package.
            Result<updatemanifest::Package> p = publish::describePackage(args[i + 2], args[i + 3]);
            if (!p) return fail(p.error().message());
            m.Packages[args[i + 1]] = *p;
            i += 3;
        } else if (!value()) {
            // Stands after the flag that takes no value, so each branch below can count on one
            // more argument.
            return usage();
        } else if (a == "--version") {
            m.Version = args[++i];
        } else if (a == "--version-code" || a == "--min-supported") {
            Result<std::int64_t> v = integer(args[++i], a.c_str());
            if (!v) return fail(v.error().message());
            (a == "--version-code" ? m.VersionCode : m.MinSupportedVersionCode) = *v;
        } else if (a == "--release-time") {
            m.ReleaseTime = args[++i];
        } else if (a == "--notes") {
            m.ReleaseNotes = args[++i];
        } else if (a == "--policy") {
            m.UpdatePolicy = args[++i];
        } else if (a == "--key-id") {
            m.KeyID = args[++i];
        } else if (a == "--private-key") {
            keyPath = args[++i];
        } else {
            return usage();
        }
    }
    // Checked before the key is read, so an invalid manifest is never signed.
    if (Status valid = m.Validate(); !valid) return fail(valid.error().message());
    if (!keyPath.empty()) {
        std::ifstream in(keyPath);
        std::stringstream pem;
        pem << in.rdbuf();
        Result<publish::SigningKey> key = publish::signingKeyFromPEM(pem.str());
        if (!key) return fail(keyPath + ": " + key.error().message());
        // Signing waits until all options are in m, so --key-id may come before or after
        // --private-key.
        if (Status signed_ = publish::signManifest(*key, m); !signed_) return fail(signed_.error().message());
    }
    std::cout << updatemanifest::encodeManifest(m) << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // keygen takes exactly one path; extra arguments lead to usage() rather than being ignored.
    if (args.size() == 2 && args[0] == "keygen") return keygen(args[1]);
    if (!args.empty() && args[0] == "manifest") return manifest(std::vector<std::string>(args.begin() + 1, args.end()));
    return usage();
}
