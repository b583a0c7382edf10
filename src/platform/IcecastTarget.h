// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <stdexcept>

// One mount of an Icecast server that the station feeds as its source, written as
// icecast://USER:PASSWORD@HOST:PORT/MOUNT (user "source" and port 8000 when left out; reserved characters
// in the password percent-encoded). The password is needed to connect and to write the settings file;
// everything a person or a log sees goes through displayName(), which hides it.
struct IcecastTarget {
    QString host;
    int port = 8000;
    QString user = QStringLiteral("source");
    QString password;
    QString mount;  // begins with "/"

    // Throws EIcecastTarget whose message names what is wrong and never repeats the password.
    static IcecastTarget parse(const QString& url);
    // The whole URL with the password: for the settings file only.
    QString toUrl() const;
    // icecast://USER:***@HOST:PORT/MOUNT
    QString displayName() const;

    bool operator==(const IcecastTarget&) const = default;
};

class EIcecastTarget : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
