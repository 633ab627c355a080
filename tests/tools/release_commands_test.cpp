// qorv_admin's signed-release commands (keygen, publish --sign, sign, list, write-ini --pubkey,
// init --reader), with the signature checked by an independent tool (openssl).

#include "admin_call.h"
#include "test_files.h"
#include "update_server_fixture.h"

#include <rt/db/transaction.h>
#include <rt/value/profile.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <sys/stat.h>

using namespace qorv::test;

namespace {

QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QStringList connection(const update_server_fixture& s)
{
    return {"--server", s.servername(), "--database", s.database(),
            "--user",   s.user(),       "--password", s.password()};
}

} // namespace

class release_commands_test : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString public_key_;

    QString key_file() const { return dir_.filePath(QStringLiteral("keys/qorv-release.key")); }
    QString base() const { return dir_.filePath(QStringLiteral("release")); }

    /// The signed versions as list shows them: version → fingerprint or "-".
    QMap<QString, QString> signers(const QStringList& server)
    {
        const process_result list = run_admin(QStringList{"list"} + server);
        QMap<QString, QString> result;
        for (const QString& line : list.out.split(u'\n', Qt::SkipEmptyParts).mid(1)) {
            const QStringList fields = line.simplified().split(u' ');
            result.insert(fields.first(), fields.last());
        }
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QVERIFY(write_file(base() + "/qorv.exe", "program 2.0"));
        QVERIFY(write_file(base() + "/考务/说明 1.txt", QByteArray(70000, 'x')));
        QVERIFY(write_file(base() + "/lib/b.dll", "library"));
        QVERIFY(QDir().mkpath(dir_.filePath("keys")));
        const process_result r = run_admin({"keygen", dir_.filePath("keys")});
        QVERIFY2(r.status == 0, qPrintable(r.err));
        public_key_ = r.out.trimmed();
    }

    void keygen_writes_a_key_for_its_owner_only_and_never_overwrites_one()
    {
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(key_file()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        const QByteArray key = read_file(key_file());
        QVERIFY(key.startsWith("-----BEGIN PRIVATE KEY-----"));
        QCOMPARE(public_key_.size(), 60);

        const process_result again = run_admin({"keygen", dir_.filePath("keys")});
        QCOMPARE(again.status, 2);
        QVERIFY2(again.err.contains(QLatin1String("exists")), qPrintable(again.err));
        QVERIFY(again.out.isEmpty());
        QCOMPARE(read_file(key_file()), key);
        QCOMPARE(run_admin({"keygen", dir_.filePath("nowhere")}).status, 2);
    }

    // What publish --sign stores is a manifest of the files as published, with a signature that
    // openssl verifies with the key keygen printed.
    void the_signature_verifies_with_openssl()
    {
        const QStringList server{"--server", "sqlite:" + dir_.filePath("u.db")};
        QCOMPARE(run_admin(QStringList{"init"} + server).status, 0);
        const process_result r = run_admin(
            QStringList{"publish", "--ver", "2", "--base", base(), base(), "--sign", key_file()} +
            server);
        QVERIFY2(r.status == 0, qPrintable(r.err));

        rt::transaction t;
        t.servername = server.last();
        QCOMPARE(t.connect(), 0L);
        const auto record = t.open_cursor("select manifest, signature from t_release where ver = 2")
                                .fetch()
                                .value_or(QStringList());
        QCOMPARE(record.size(), 2);
        QByteArray expected = "qorv release manifest 1\nversion 2.0\nfiles 3\n";
        for (const char* name : {"lib/b.dll", "qorv.exe", "考务/说明 1.txt"}) {
            const QByteArray bytes = read_file(base() + QLatin1Char('/') + QString::fromUtf8(name));
            expected += QByteArray::number(bytes.size()) + ' ' + sha256(bytes).toLatin1() + ' ' +
                        name + '\n';
        }
        QCOMPARE(record[0].toUtf8(), expected);

        QVERIFY(write_file(dir_.filePath("manifest"), record[0].toUtf8()));
        QVERIFY(
            write_file(dir_.filePath("signature"), QByteArray::fromBase64(record[1].toLatin1())));
        QVERIFY(write_file(dir_.filePath("public.pem"), "-----BEGIN PUBLIC KEY-----\n" +
                                                            public_key_.toLatin1() +
                                                            "\n-----END PUBLIC KEY-----\n"));
        QVERIFY(write_file(dir_.filePath("edited"),
                           QByteArray(record[0].toUtf8()).replace("qorv.exe", "qorv.exf")));
        for (const char* message : {"manifest", "edited"}) {
            QProcess openssl;
            openssl.start("openssl",
                          {"pkeyutl", "-verify", "-pubin", "-inkey", dir_.filePath("public.pem"),
                           "-rawin", "-in", dir_.filePath(QLatin1String(message)), "-sigfile",
                           dir_.filePath("signature")});
            QVERIFY(openssl.waitForFinished());
            const bool verified = openssl.exitStatus() == QProcess::NormalExit &&
                                  openssl.exitCode() == 0 &&
                                  openssl.readAllStandardOutput().contains("Verified Successfully");
            QVERIFY2(verified == (qstrcmp(message, "manifest") == 0), message);
        }

        // list names the key by the first 16 digits of the SHA-256 of its DER form.
        const QString fingerprint = sha256(QByteArray::fromBase64(public_key_.toLatin1())).left(16);
        QCOMPARE(signers(server).value("2.0"), fingerprint);
    }

    void sign_checks_every_stored_file_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("refusal"); // empty: signed
        for (const char* backend : {"sqlite", "postgresql"}) {
            const QString b = QString::fromLatin1(backend);
            QTest::addRow("%s: as published", backend) << b << "none" << QString();
            QTest::addRow("%s: bytes changed after publishing", backend)
                << b << "bytes"
                << "do not match its filehash";
            QTest::addRow("%s: a version not published", backend) << b << "version"
                                                                  << "has no files";
        }
    }

    void sign_checks_every_stored_file()
    {
        QFETCH(QString, backend);
        QFETCH(QString, change);
        QFETCH(QString, refusal);
        update_server_fixture server(backend);
        if (!server.valid() && !postgresql_available())
            QSKIP("the suite's PostgreSQL server is not running");
        QVERIFY2(server.valid(), qPrintable(server.error()));
        QCOMPARE(run_admin(QStringList{"upgrade-table"} + connection(server)).status, 0);
        const process_result published = run_admin(
            QStringList{"publish", "--ver", "2", "--base", base(), base()} + connection(server));
        QVERIFY2(published.status == 0, qPrintable(published.err));
        QCOMPARE(signers(connection(server)).value("2.0"), QStringLiteral("-"));

        auto t = server.connect();
        QVERIFY(t);
        if (change == QLatin1String("bytes"))
            QCOMPARE(t->execute(backend == QLatin1String("sqlite")
                                    ? "update t_file set filedata = zeroblob(length(filedata)) "
                                      "where filename = 'qorv.exe'"
                                    : "select lo_put(filedata, 0, '\\x00') from t_file where "
                                      "filename = 'qorv.exe'"),
                     0L);
        QCOMPARE(t->commit(), 0L);
        t.reset();

        const QString version = change == QLatin1String("version") ? "3" : "2";
        const process_result sign =
            run_admin(QStringList{"sign", "--ver", version, key_file()} + connection(server));
        if (refusal.isEmpty()) {
            QVERIFY2(sign.status == 0, qPrintable(sign.err));
            QCOMPARE(signers(connection(server)).value("2.0").size(), 16);
        } else {
            QCOMPARE(sign.status, 2);
            QVERIFY2(sign.err.contains(refusal), qPrintable(sign.err));
            QCOMPARE(signers(connection(server)).value("2.0"), QStringLiteral("-"));
        }
    }

    void write_ini_takes_only_an_ed25519_public_key_data()
    {
        QTest::addColumn<QString>("key"); // "public": the one keygen printed
        QTest::addColumn<int>("code");
        QTest::newRow("the printed public key") << "public" << 0;
        QTest::newRow("cut short") << "cut" << 1;
        QTest::newRow("an X25519 key") << "x25519" << 1;
        QTest::newRow("the private key") << "private" << 1;
        QTest::newRow("not base64") << "公钥" << 1;
    }

    void write_ini_takes_only_an_ed25519_public_key()
    {
        QFETCH(QString, key);
        QFETCH(int, code);
        if (key == QLatin1String("public"))
            key = public_key_;
        else if (key == QLatin1String("cut"))
            key = public_key_.left(56);
        else if (key == QLatin1String("x25519")) // the same DER with X25519's object identifier
            key = QString(public_key_).replace(QLatin1String("K2Vw"), QLatin1String("K2Vu"));
        else if (key == QLatin1String("private"))
            key = QString::fromLatin1(read_file(key_file()));
        QTemporaryDir install;
        const process_result r =
            run_admin({"write-ini", install.path(), "--server", "s", "--database", "d", "--user",
                       "u", "--password", "p", "--pubkey", key});
        QCOMPARE(r.status, code);
        const QString ini = install.filePath("qorv.ini");
        QCOMPARE(rt::profile_string(ini, "qorv", "pubkey"), code == 0 ? key : QString());
    }

    void sql_server_gets_the_statements_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("expected"); // in the output (or the error)
        const QStringList server{"--server", "db.example,1433"};
        QTest::newRow("init") << QStringList{"init"} + server << 0
                              << QStringList{"create table t_release", "nvarchar(max)"};
        QTest::newRow("init with a reader")
            << QStringList{"init", "--reader", "exam]reader", "--reader-password", "p'w"} + server
            << 0
            << QStringList{"create login [exam]]reader] with password = N'p''w';",
                           "grant select on t_file to [exam]]reader];",
                           "grant select on t_release to [exam]]reader];"};
        QTest::newRow("upgrade-table")
            << QStringList{"upgrade-table"} + server << 0
            << QStringList{"if object_id(N't_release', N'U') is null", "create table t_release"};
        QTest::newRow("a reader without a password")
            << QStringList{"init", "--reader", "r"} + server << 1
            << QStringList{"--reader-password"};
        QTest::newRow("a reader on SQLite")
            << QStringList{"init", "--reader", "r", "--server", "sqlite:x.db"} << 1
            << QStringList{"SQLite has no logins"};
    }

    void sql_server_gets_the_statements()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QStringList, expected);
        const process_result r = run_admin(args);
        QCOMPARE(r.status, code);
        for (const QString& text : expected)
            QVERIFY2((code == 0 ? r.out : r.err).contains(text), qPrintable(r.out + r.err));
    }
};

QTEST_GUILESS_MAIN(release_commands_test)
#include "release_commands_test.moc"
