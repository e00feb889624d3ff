/*
 * Makes a TLS handshake with the broker through Qt and turns its outcome into one sentence.
 * tls_failure_reason blocks its caller while connecting, then passes the handshake's errors to
 * describe_tls_errors, which picks the one of lowest rank and has words_for phrase it.
 */
#include "tls_probe.h"

#include <algorithm>

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

namespace vorin {
namespace {

// What a user fixes first: a certificate out of date, then one made for another host, then
// an authority that is not trusted.
int rank(QSslError::SslError e)
{
    switch (e) {
    case QSslError::CertificateExpired:
    case QSslError::CertificateNotYetValid: return 0;
    case QSslError::HostNameMismatch: return 1;
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::CertificateUntrusted:
    case QSslError::UnableToVerifyFirstCertificate: return 2;
    default: return 3;
    }
}

QString words_for(const QSslError& error, const QString& host)
{
    switch (error.error()) {
    case QSslError::CertificateExpired: return QStringLiteral("TLS: the broker's certificate has expired");
    case QSslError::CertificateNotYetValid: return QStringLiteral("TLS: the broker's certificate is not valid yet (check this computer's clock)");
    case QSslError::HostNameMismatch: return QStringLiteral("TLS: the broker's certificate is not made out for the host name ") + host;
    default: break;
    }
    // Six codes share rank 2 and this sentence, so a code added to that group in rank gets the
    // same advice.
    if (rank(error.error()) == 2)
        return QStringLiteral("TLS: the broker's certificate comes from an authority this computer does not trust "
                              "(give that authority's certificate with --mqtt-ca)");
    return QStringLiteral("TLS: ") + error.errorString();
}

}  // namespace

QString describe_tls_errors(const QList<QSslError>& errors, const QString& host)
{
    if (errors.isEmpty()) return {};
    // For a self-signed certificate (2) that has also expired (0), expiry is reported. Among equal
    // ranks the earliest in the list wins.
    const auto first = std::min_element(errors.begin(), errors.end(),
                                        [](const QSslError& a, const QSslError& b) { return rank(a.error()) < rank(b.error()); });
    return words_for(*first, host);
}

QString tls_failure_reason(const QString& host, int port, const QString& ca_file, int timeout_ms)
{
    if (!QSslSocket::supportsSsl()) return QStringLiteral("TLS handshake failed");
    QSslSocket socket;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    // This replaces the default authorities instead of adding to them, so with a file given only
    // its certificates count.
    if (!ca_file.isEmpty()) conf.setCaCertificates(QSslCertificate::fromPath(ca_file, QSsl::Pem));
    // With peer verification on, a certificate error ends the handshake and waitForEncrypted
    // returns false.
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket.setSslConfiguration(conf);
    socket.connectToHostEncrypted(host, static_cast<quint16>(port));
    if (socket.waitForEncrypted(timeout_ms)) {
        socket.abort();
        return {};
    }
    // A refused connection or a timeout leaves no handshake errors, so the socket's own error text
    // is used instead.
    const QString described = describe_tls_errors(socket.sslHandshakeErrors(), host);
    return described.isEmpty() ? QStringLiteral("TLS: ") + socket.errorString() : described;
}

}  // namespace vorin
