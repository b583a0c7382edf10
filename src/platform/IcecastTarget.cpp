// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/IcecastTarget.h"

#include <QUrl>

namespace {

const char* const kForm = "an Icecast target has the form icecast://source:PASSWORD@HOST:PORT/MOUNT";

[[noreturn]] void refuse(const char* what) {
    throw EIcecastTarget(std::string(kForm) + ": " + what);
}

QString hostForUrl(const QString& host) {
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

}  // namespace

IcecastTarget IcecastTarget::parse(const QString& text) {
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(QStringLiteral("icecast://"), Qt::CaseInsensitive)) {
        refuse("it must begin with icecast://");
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid()) {
        // QUrl's own message quotes the input, password included.
        refuse("it is not a valid URL (reserved characters in the password must be percent-encoded)");
    }
    IcecastTarget target;
    target.host = url.host(QUrl::FullyDecoded);
    if (target.host.isEmpty()) {
        refuse("the host is missing");
    }
    target.port = url.port(8000);
    if (target.port <= 0 || target.port > 65535) {
        refuse("the port must lie between 1 and 65535");
    }
    if (!url.userName().isEmpty()) {
        target.user = url.userName(QUrl::FullyDecoded);
    }
    target.password = url.password(QUrl::FullyDecoded);
    if (target.password.isEmpty()) {
        refuse("the source password is missing");
    }
    target.mount = url.path(QUrl::FullyDecoded);
    if (target.mount.size() < 2 || !target.mount.startsWith(QLatin1Char('/'))) {
        refuse("the mount is missing");
    }
    if (url.hasQuery() || url.hasFragment()) {
        refuse("a mount takes no query and no fragment");
    }
    return target;
}

QString IcecastTarget::toUrl() const {
    QUrl url;
    url.setScheme(QStringLiteral("icecast"));
    url.setHost(host);
    url.setPort(port);
    url.setUserName(user);
    url.setPassword(password);
    url.setPath(mount);
    // Encode everything that would end the password or the user name early.
    return QString::fromLatin1(url.toEncoded());
}

QString IcecastTarget::displayName() const {
    return QStringLiteral("icecast://%1:***@%2:%3%4").arg(user, hostForUrl(host)).arg(port).arg(mount);
}
