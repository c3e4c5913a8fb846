// Ed25519 keys in the PEM forms that OpenSSL reads and writes: public keys as
// "-----BEGIN PUBLIC KEY-----" (SubjectPublicKeyInfo), private keys as
// "-----BEGIN PRIVATE KEY-----" (PKCS #8 holding the 32-byte seed).
#pragma once

#include <sodium.h>

#include <array>
#include <string>
#include <vector>

using Ed25519PublicKey = std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>;
using Ed25519Seed = std::array<unsigned char, crypto_sign_SEEDBYTES>;

enum class PemResult {
    Ok,
    NoKey,      // no PEM block of the expected kind
    Malformed,  // a block whose body is not base64 or is cut off
    WrongType,  // a well-formed key of another algorithm or kind
};

// Every PUBLIC KEY block of the text, in order (a vendor rotating keys lists several). Ok only
// when there is at least one and every block holds an Ed25519 key.
PemResult parseEd25519PublicKeys(const std::string& pem, std::vector<Ed25519PublicKey>& keys);

// The first PRIVATE KEY block of the text, which must hold an Ed25519 seed.
PemResult parseEd25519PrivateKey(const std::string& pem, Ed25519Seed& seed);

std::string formatEd25519PublicKey(const Ed25519PublicKey& key);
std::string formatEd25519PrivateKey(const Ed25519Seed& seed);

// The public key that belongs to a private key's seed.
Ed25519PublicKey ed25519PublicKeyOf(const Ed25519Seed& seed);
