#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// Writing Sparkle-style appcasts for the tests.
struct FeedItem {
    QString version;
    QString shortVersion;  // left out when empty
    QString notes;         // left out when empty
    QString url;
    QString length;
    QString signature;  // base64
};

QByteArray appcastOf(const std::vector<FeedItem>& items);
