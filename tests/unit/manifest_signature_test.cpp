#include <gtest/gtest.h>

#include "support/ed25519_pem.h"
#include "support/manifest_signature.h"
#include "support/sha256.h"

namespace {

// The key of RFC 8032's first test vector, as `openssl pkey` writes it.
const char kPrivatePem[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
    "-----END PRIVATE KEY-----\n";
const char kPublicPem[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n"
    "-----END PUBLIC KEY-----\n";
// `openssl pkeyutl -sign -rawin` of "URL=a\n" with that key, base64-encoded.
const char kOpensslSignature[] =
    "h+MMiSva6qgqmbROvwZgj7xJAypB9S+brOY91Ddti1BSLZ7wRT3bpcFXf4taPRvxgMo4Z35HXrjM4iNsNu61CA==";

Ed25519Seed rfcSeed() {
    Ed25519Seed seed{};
    EXPECT_EQ(parseEd25519PrivateKey(kPrivatePem, seed), PemResult::Ok);
    return seed;
}

std::vector<Ed25519PublicKey> rfcKeys() {
    std::vector<Ed25519PublicKey> keys;
    EXPECT_EQ(parseEd25519PublicKeys(kPublicPem, keys), PemResult::Ok);
    return keys;
}

TEST(Ed25519Pem, RoundTripsOpensslForms) {
    const Ed25519Seed seed = rfcSeed();
    EXPECT_EQ(formatEd25519PrivateKey(seed), kPrivatePem);
    const std::vector<Ed25519PublicKey> keys = rfcKeys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], ed25519PublicKeyOf(seed));
    EXPECT_EQ(formatEd25519PublicKey(keys[0]), kPublicPem);

    std::vector<Ed25519PublicKey> two;
    EXPECT_EQ(parseEd25519PublicKeys(std::string(kPublicPem) + "\n" + kPublicPem, two),
              PemResult::Ok);
    EXPECT_EQ(two.size(), 2u);
}

TEST(Ed25519Pem, RefusesWhatIsNotAnEd25519Key) {
    const struct {
        std::string pem;
        PemResult publicResult;
        PemResult privateResult;
    } cases[] = {
        {"", PemResult::NoKey, PemResult::NoKey},
        {"-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n", PemResult::Malformed,
         PemResult::WrongType},
        {"-----BEGIN PUBLIC KEY-----\n!!!!\n-----END PUBLIC KEY-----\n", PemResult::Malformed,
         PemResult::WrongType},
        // An X25519 key: the right length, another algorithm.
        {"-----BEGIN PUBLIC "
         "KEY-----\nMCowBQYDK2VuAyEA11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n"
         "-----END PUBLIC KEY-----\n",
         PemResult::WrongType, PemResult::WrongType},
        {"-----BEGIN RSA PUBLIC KEY-----\nAAAA\n-----END RSA PUBLIC KEY-----\n",
         PemResult::WrongType, PemResult::WrongType},
        {kPrivatePem, PemResult::WrongType, PemResult::Ok},
        {kPublicPem, PemResult::Ok, PemResult::WrongType},
    };
    for (const auto& c : cases) {
        std::vector<Ed25519PublicKey> keys;
        Ed25519Seed seed{};
        EXPECT_EQ(parseEd25519PublicKeys(c.pem, keys), c.publicResult) << c.pem;
        EXPECT_EQ(parseEd25519PrivateKey(c.pem, seed), c.privateResult) << c.pem;
    }
}

TEST(ManifestSignature, SignsLikeOpensslAndVerifiesOnlyTheSignedText) {
    const std::string body = "URL=a\n";
    const std::string line = manifestSignatureLine(body, rfcSeed());
    EXPECT_EQ(line, std::string("SIGNATURE_ED25519=") + kOpensslSignature + "\n");

    const std::vector<Ed25519PublicKey> keys = rfcKeys();
    Ed25519Seed otherSeed{};
    otherSeed.fill(7);
    const std::vector<Ed25519PublicKey> otherKeys = {ed25519PublicKeyOf(otherSeed)};
    const std::vector<Ed25519PublicKey> both = {otherKeys[0], keys[0]};

    const struct {
        std::string manifest;
        const std::vector<Ed25519PublicKey>* keys;
        bool verified;
        std::string signedText;
    } cases[] = {
        {body + line, &keys, true, body},
        {body + line, &both, true, body},  // a rotated key list
        {body + line, &otherKeys, false, ""},
        {body + line + "URL=b\n", &keys, true, body},  // what follows is never read
        {body + line.substr(0, line.size() - 1) + "\r\nX", &keys, true, body},
        {"URL=b\n" + line, &keys, false, ""},  // one flipped byte
        {body, &keys, false, ""},
        {body + "X" + line, &keys, false, ""},  // not at the start of a line
        {body + "SIGNATURE_ED25519=" + std::string(kOpensslSignature, 84) + "\n", &keys, false, ""},
        {body + "SIGNATURE_ED25519=" + kOpensslSignature + "AAAA\n", &keys, false, ""},
    };
    for (const auto& c : cases) {
        std::string signedText = "untouched";
        EXPECT_EQ(verifyManifest(c.manifest, *c.keys, signedText), c.verified) << c.manifest;
        EXPECT_EQ(signedText, c.verified ? c.signedText : "untouched") << c.manifest;
    }
}

TEST(Sha256, DigestsAndHexForms) {
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(sha256Hex(sha256Of("abc")), abc);
    Sha256Hasher pieces;
    pieces.update("a", 1);
    pieces.update("bc", 2);
    EXPECT_EQ(pieces.finish(), sha256Of("abc"));

    std::string upper = abc;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    Sha256Digest parsed{};
    EXPECT_TRUE(parseSha256Hex(upper, parsed));
    EXPECT_EQ(parsed, sha256Of("abc"));
    for (const std::string& bad :
         {abc.substr(1), abc + "0", abc.substr(1) + "g", " " + abc.substr(1), std::string()}) {
        EXPECT_FALSE(parseSha256Hex(bad, parsed)) << bad;
    }
}

}  // namespace
