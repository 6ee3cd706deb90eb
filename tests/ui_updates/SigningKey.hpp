#pragma once

#include <QByteArray>

#include "lumid/base/OpenSSL.hpp"

// A fresh Ed25519 key pair, as the release process would hold it.
class SigningKey final {
public:
    SigningKey();

    QByteArray publicKey() const;  // the raw 32 bytes
    QByteArray sign(const QByteArray& message) const;
    QByteArray signBase64(const QByteArray& message) const { return sign(message).toBase64(); }

private:
    lumid::openssl::EVPKeyPtr key_;
};
