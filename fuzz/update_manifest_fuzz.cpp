// The update manifest: a document that decodes is encoded in its one
// canonical form, which decodes to the same manifest and encodes to the
// same bytes; the signed bytes are that form without the signature.
#include "fuzz/fuzz_check.hpp"
#include "internal/updatemanifest/manifest.hpp"

using namespace veltra;
using namespace veltra::updatemanifest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Result<Manifest> decoded = decodeManifest(fuzz::text(data, size));
    if (!decoded) return 0;
    const Manifest& manifest = *decoded;
    (void)manifest.Validate();

    const std::string canonical = encodeManifest(manifest);
    FUZZ_CHECK(fuzz::isValidUTF8(canonical));
    const Result<Manifest> again = decodeManifest(canonical);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == manifest);
    FUZZ_CHECK(encodeManifest(*again) == canonical);

    Manifest unsigned_ = manifest;
    unsigned_.Signature.clear();
    FUZZ_CHECK(canonicalSignedBytes(manifest) == encodeManifest(unsigned_));
    return 0;
}
