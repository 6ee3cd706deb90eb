#pragma once

#include <map>
#include <string>
#include <variant>

#include "lumid/base/Bytes.hpp"

namespace lumid::token {

// The framework's operation numbers.
enum class Operation : int { none = 0, readData = 1, signData = 2, decryptData = 3, performKeyExchange = 4 };

// Key algorithms a host may ask about. Only the raw ones reach the card; the host formats blocks for
// the others before they get here.
enum class KeyAlgorithm {
    rsaSignatureRaw,
    rsaEncryptionRaw,
    rsaSignatureDigestPKCS1v15SHA256,
    rsaSignatureDigestPSSSHA256,
    rsaEncryptionPKCS1,
};

enum class KeyType { rsa };

struct CertificateItem {
    Bytes objectID;  // the certificate file's identifier
    std::string label;
    Bytes der;

    bool operator==(const CertificateItem&) const = default;
};

struct KeyItem {
    Bytes objectID;  // the private key's file identifier, which the card takes as key reference
    std::string label;
    KeyType keyType = KeyType::rsa;
    int keySizeBits = 0;
    bool canSign = true;
    bool canDecrypt = false;
    bool canPerformKeyExchange = false;
    bool suitableForLogin = false;
    // Authentication each operation needs, by operation number.
    std::map<int, std::string> constraints;

    bool operator==(const KeyItem&) const = default;
};

using KeychainItem = std::variant<CertificateItem, KeyItem>;

}  // namespace lumid::token
