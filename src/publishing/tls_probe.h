// Why a TLS link to the broker fails. The MQTT library only says that the handshake failed;
// a second handshake made here, with the same trust and host name, tells which check refused
// the broker's certificate, in words a user can act on.
#pragma once

#include <QList>
#include <QSslError>
#include <QString>

namespace vorin {

// Empty when the handshake succeeds; `ca_file` empty: the system's store.
QString tls_failure_reason(const QString& host, int port, const QString& ca_file, int timeout_ms);
// The words for the errors of one handshake: the most telling first.
QString describe_tls_errors(const QList<QSslError>& errors, const QString& host);

}  // namespace vorin
