#include <QtTest>

#include <libssh2.h>

#include <memory>

#include "player/sshplayer.h"
#include "player/waveformloader.h"
#include "player/waveformmodel.h"
#include "recordings.h"
#include "tests/common/exchangehost.h"

namespace {
QStringList debugLines;

void keepDebug(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtDebugMsg)
        debugLines << text;
    else
        fprintf(stderr, "%s\n", qPrintable(text));
}

QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

// Reaches the reader's readData as the audio output does, without QIODevice's buffer.
class OpenPlayer : public SSHPlayer
{
public:
    using SSHPlayer::readData;
    using SSHPlayer::SSHPlayer;
};

const QString root = QStringLiteral("/ATS/VOICE/");
} // namespace

class TestSSHPlayer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readCallback_data();
    void readCallback();
    void seekBeyondFourGiB();
    void failedBlockReadCopiesNothing();
    void sequentialBlocksShareFetches();
    void decodesEveryEncoding_data();
    void decodesEveryEncoding();
    void prereadBounds();
    void readDataContinuesWhereItStopped();
    void endPlayFileOncePerRecording();
    void playRefusesWhatCannotPlay();
    void startPlayFileCarriesInfoQueued();
    void traces();
    void waveformFromDecodedAudio_data();
    void waveformFromDecodedAudio();

private:
    OpenPlayer *newPlayer() { return new OpenPlayer(&m_session->connection(), this); }
    QByteArray drain(OpenPlayer &player, int maxRounds = 20000);

    ExchangeHost m_host;
    std::unique_ptr<TestSession> m_session;
};

void TestSSHPlayer::initTestCase()
{
    qInstallMessageHandler(keepDebug);
    // The reader's traces are off unless asked for.
    QLoggingCategory::setFilterRules(QStringLiteral("daradorirav.playback.debug=true"));
    QVERIFY(libssh2_init(0) == 0);
    QVERIFY(m_host.start());
    QVERIFY(m_host.addFile(QStringLiteral("bytes5000"), pattern(5000)));
    QVERIFY(m_host.addFile(QStringLiteral("bytes1000"), pattern(1000)));
    QVERIFY(m_host.addFile(QStringLiteral("bytes200000"), pattern(200000)));
    QVERIFY(m_host.addDirectory(QStringLiteral("adir")));
    m_session.reset(new TestSession(m_host));
    QVERIFY(m_session->isConnected());
}

// Reads go through the callbacks that libsndfile gets, over a real remote file.
void TestSSHPlayer::readCallback_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("before"); // offset of a 10-byte read made first, or -1
    QTest::addColumn<int>("whence");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("seekResult");
    QTest::addColumn<qint64>("result");
    QTest::addColumn<qint64>("position");
    QTest::addColumn<qint64>("block");

    const QString f = QStringLiteral("bytes5000");
    QTest::addRow("inside a block") << f << qint64(-1) << SEEK_SET << qint64(100) << qint64(50) << qint64(100)
                                    << qint64(50) << qint64(150) << qint64(0);
    QTest::addRow("across two blocks") << f << qint64(-1) << SEEK_SET << qint64(1990) << qint64(20) << qint64(1990)
                                       << qint64(20) << qint64(2010) << qint64(1);
    QTest::addRow("ending exactly at the block's end") << f << qint64(-1) << SEEK_SET << qint64(1900) << qint64(100)
                                                       << qint64(1900) << qint64(100) << qint64(2000) << qint64(1);
    QTest::addRow("a whole block") << f << qint64(-1) << SEEK_SET << qint64(2000) << qint64(2000) << qint64(2000)
                                   << qint64(2000) << qint64(4000) << qint64(2);
    QTest::addRow("after a backward seek") << f << qint64(4100) << SEEK_SET << qint64(10) << qint64(30) << qint64(10)
                                           << qint64(30) << qint64(40) << qint64(0);
    QTest::addRow("SEEK_CUR forward") << f << qint64(100) << SEEK_CUR << qint64(1000) << qint64(10) << qint64(1110)
                                      << qint64(10) << qint64(1120) << qint64(0);
    QTest::addRow("across into the short last block") << f << qint64(-1) << SEEK_SET << qint64(3990) << qint64(2000)
                                                      << qint64(3990) << qint64(1010) << qint64(5000) << qint64(2);
    QTest::addRow("inside the last block past the end") << f << qint64(-1) << SEEK_SET << qint64(4900) << qint64(1000)
                                                        << qint64(4900) << qint64(100) << qint64(5000) << qint64(2);
    QTest::addRow("at the end of the file") << f << qint64(-1) << SEEK_SET << qint64(5000) << qint64(10) << qint64(5000)
                                            << qint64(0) << qint64(5000) << qint64(2);
    QTest::addRow("beyond the end of the file") << f << qint64(-1) << SEEK_SET << qint64(7000) << qint64(10)
                                                << qint64(7000) << qint64(0) << qint64(7000) << qint64(3);
    QTest::addRow("more than a block changes nothing") << f << qint64(4100) << SEEK_SET << qint64(100) << qint64(2001)
                                                       << qint64(100) << qint64(-1) << qint64(100) << qint64(2);
    QTest::addRow("SEEK_END -128 on 1000 bytes")
        << QStringLiteral("bytes1000") << qint64(-1) << SEEK_END << qint64(-128) << qint64(10) << qint64(872)
        << qint64(10) << qint64(882) << qint64(0);
}

void TestSSHPlayer::readCallback()
{
    QFETCH(QString, file);
    QFETCH(qint64, before);
    QFETCH(int, whence);
    QFETCH(qint64, offset);
    QFETCH(qint64, count);
    QFETCH(qint64, seekResult);
    QFETCH(qint64, result);
    QFETCH(qint64, position);
    QFETCH(qint64, block);

    std::unique_ptr<OpenPlayer> player(newPlayer());
    QVERIFY(player->openRemoteFile(root + file));
    const SF_VIRTUAL_IO &vio = player->virtualIo();
    QCOMPARE(vio.get_filelen(player.get()), sf_count_t(file == QLatin1String("bytes1000") ? 1000 : 5000));
    QCOMPARE(player->streamPosition(), qint64(0));
    QCOMPARE(player->cachedBlock(), qint64(0));
    const QByteArray content = pattern(int(vio.get_filelen(player.get())));

    char scratch[10];
    if (before >= 0) {
        QCOMPARE(vio.seek(before, SEEK_SET, player.get()), sf_count_t(before));
        QCOMPARE(vio.read(scratch, 10, player.get()), sf_count_t(10));
        QCOMPARE(QByteArray(scratch, 10), content.mid(int(before), 10));
    }
    QCOMPARE(vio.seek(offset, whence, player.get()), sf_count_t(seekResult));
    QCOMPARE(vio.tell(player.get()), sf_count_t(seekResult));

    QByteArray out(4000, '\x5a');
    QCOMPARE(vio.read(out.data(), count, player.get()), sf_count_t(result));
    QCOMPARE(player->streamPosition(), position);
    QCOMPARE(vio.tell(player.get()), sf_count_t(position));
    QCOMPARE(player->cachedBlock(), block);
    if (result > 0)
        QCOMPARE(out.left(int(result)), content.mid(int(seekResult), int(result)));
    // Nothing is written past what the result says.
    QCOMPARE(out.mid(int(qMax<qint64>(result, 0))), QByteArray(int(4000 - qMax<qint64>(result, 0)), '\x5a'));
    QCOMPARE(vio.write(out.constData(), 10, player.get()), sf_count_t(-1));
}

void TestSSHPlayer::seekBeyondFourGiB()
{
    const qint64 size = (qint64(5) << 30);
    const qint64 at = (qint64(4) << 30) + 4005;
    QVERIFY(m_host.addSparseFile(QStringLiteral("huge"), size));
    {
        QFile local(m_host.fixturePath() + QStringLiteral("/huge"));
        QVERIFY(local.open(QIODevice::ReadWrite));
        QVERIFY(local.seek(at));
        QCOMPARE(local.write("far-away-marker!"), qint64(16));
    }
    std::unique_ptr<OpenPlayer> player(newPlayer());
    QVERIFY(player->openRemoteFile(root + QStringLiteral("huge")));
    const SF_VIRTUAL_IO &vio = player->virtualIo();
    QCOMPARE(vio.get_filelen(player.get()), sf_count_t(size));
    QCOMPARE(vio.seek(at, SEEK_SET, player.get()), sf_count_t(at));
    char out[16];
    QCOMPARE(vio.read(out, 16, player.get()), sf_count_t(16));
    QCOMPARE(QByteArray(out, 16), QByteArray("far-away-marker!"));
    QCOMPARE(player->cachedBlock(), (at + 16) / 2000);
}

// A directory opens over SFTP but every read of it fails on the host.
void TestSSHPlayer::failedBlockReadCopiesNothing()
{
    std::unique_ptr<OpenPlayer> player(newPlayer());
    QVERIFY(player->openRemoteFile(root + QStringLiteral("adir")));
    const SF_VIRTUAL_IO &vio = player->virtualIo();
    QByteArray out(100, '\x5a');
    QCOMPARE(vio.read(out.data(), 100, player.get()), sf_count_t(-1));
    QCOMPARE(out, QByteArray(100, '\x5a'));
    QCOMPARE(player->streamPosition(), qint64(0));
    QCOMPARE(player->cachedBlock(), qint64(0));
    QCOMPARE(vio.seek(2500, SEEK_SET, player.get()), sf_count_t(2500));
    QCOMPARE(vio.read(out.data(), 100, player.get()), sf_count_t(-1));
    QCOMPARE(out, QByteArray(100, '\x5a'));
    QCOMPARE(player->cachedBlock(), qint64(1));
}

// Reading a file block after block asks the host for a large window at a time and
// never moves the remote offset, so libssh2's pipelined read-ahead keeps running.
void TestSSHPlayer::sequentialBlocksShareFetches()
{
    std::unique_ptr<OpenPlayer> player(newPlayer());
    QVERIFY(player->openRemoteFile(root + QStringLiteral("bytes200000")));
    const SF_VIRTUAL_IO &vio = player->virtualIo();
    QByteArray all;
    char piece[1000];
    for (int i = 0; i < 300; ++i) {
        const sf_count_t n = vio.read(piece, 1000, player.get());
        QVERIFY(n >= 0);
        if (n == 0)
            break;
        all.append(piece, int(n));
    }
    QCOMPARE(all, pattern(200000));
    const qint64 window = RemoteFileWindow::defaultWindowSize;
    QCOMPARE(player->remoteWindow().fetchCount(), int((200000 + window - 1) / window));
    QCOMPARE(player->remoteWindow().seekCount(), 0);
}

QByteArray TestSSHPlayer::drain(OpenPlayer &player, int maxRounds)
{
    QByteArray out;
    char piece[3000];
    for (int round = 0; round < maxRounds; ++round) {
        if (player.bytesAvailable() < 160000)
            player.preread();
        const qint64 n = player.readData(piece, sizeof piece);
        if (n < 0)
            break;
        out.append(piece, int(n));
    }
    return out;
}

void TestSSHPlayer::decodesEveryEncoding_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("frames");

    const int wav = SF_FORMAT_WAV;
    QTest::addRow("PCM16 mono") << (wav | SF_FORMAT_PCM_16) << 8000 << 1 << 44000;
    QTest::addRow("PCM16 stereo") << (wav | SF_FORMAT_PCM_16) << 8000 << 2 << 44000;
    QTest::addRow("PCM8 mono") << (wav | SF_FORMAT_PCM_U8) << 8000 << 1 << 20000;
    QTest::addRow("PCM8 stereo") << (wav | SF_FORMAT_PCM_U8) << 8000 << 2 << 20000;
    QTest::addRow("A-law mono") << (wav | SF_FORMAT_ALAW) << 8000 << 1 << 20000;
    QTest::addRow("A-law stereo") << (wav | SF_FORMAT_ALAW) << 8000 << 2 << 20000;
    QTest::addRow("mu-law mono") << (wav | SF_FORMAT_ULAW) << 8000 << 1 << 20000;
    QTest::addRow("GSM 6.10") << (wav | SF_FORMAT_GSM610) << 8000 << 1 << 20000;
    QTest::addRow("IMA ADPCM mono") << (wav | SF_FORMAT_IMA_ADPCM) << 8000 << 1 << 20000;
    QTest::addRow("IMA ADPCM stereo") << (wav | SF_FORMAT_IMA_ADPCM) << 8000 << 2 << 20000;
    QTest::addRow("PCM24 stereo") << (wav | SF_FORMAT_PCM_24) << 8000 << 2 << 20000;
    QTest::addRow("PCM16 three channels") << (wav | SF_FORMAT_PCM_16) << 8000 << 3 << 20000;
    QTest::addRow("PCM16 mono 16 kHz") << (wav | SF_FORMAT_PCM_16) << 16000 << 1 << 80000;
    QTest::addRow("PCM16 stereo 11025 Hz") << (wav | SF_FORMAT_PCM_16) << 11025 << 2 << 22050;
    QTest::addRow("PCM16 mono 1 second") << (wav | SF_FORMAT_PCM_16) << 8000 << 1 << 8000;
}

void TestSSHPlayer::decodesEveryEncoding()
{
    QFETCH(int, format);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(int, frames);

    const QByteArray file = Recordings::encode(format, rate, channels, Recordings::tone(frames, channels, rate));
    const QString name = QStringLiteral("enc/%1.wav").arg(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(m_host.addFile(name, file));

    std::unique_ptr<OpenPlayer> player(newPlayer());
    QSignalSpy started(player.get(), &SSHPlayer::startPlayFile);
    QSignalSpy ended(player.get(), &SSHPlayer::endPlayFile);
    QVERIFY(player->play(root + name));
    QCOMPARE(started.count(), 1);
    const SF_INFO info = started.at(0).at(1).value<SF_INFO>();
    QCOMPARE(info.channels, channels);
    QCOMPARE(info.samplerate, rate);
    const qint64 announced = player->size();

    const QByteArray out = drain(*player);
    QCOMPARE(ended.count(), 1);
    QVERIFY(!player->isOpen() || player->atEnd());
    if (rate == 8000) {
        QCOMPARE(out.size(), Recordings::expectedStereo(file).size());
        QVERIFY(out == Recordings::expectedStereo(file));
        QCOMPARE(announced, qint64(out.size()));
    } else {
        // Resampled to 8000 Hz: as long as the recording lasts, and no shorter than
        // announced, so that a short one reaches the output's start threshold.
        const double seconds = double(out.size()) / 4 / 8000;
        QVERIFY2(qAbs(seconds - double(frames) / rate) < 0.01, qPrintable(QString::number(seconds)));
        QVERIFY(qint64(out.size()) >= announced);
        QVERIFY(announced > 0);
    }
}

void TestSSHPlayer::prereadBounds()
{
    const QByteArray file =
        Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, Recordings::tone(8000 * 30, 1));
    QVERIFY(m_host.addFile(QStringLiteral("long.wav"), file));
    std::unique_ptr<OpenPlayer> player(newPlayer());
    QVERIFY(player->play(root + QStringLiteral("long.wav")));
    QCOMPARE(player->bytesAvailable(), qint64(320000));
    // Ten seconds of a 16-bit mono recording, 160 kB of the file, in a few fetches.
    QVERIFY2(player->remoteWindow().fetchCount() <= 5,
             qPrintable(QString::number(player->remoteWindow().fetchCount())));
    QCOMPARE(player->preread(), qint64(0));
    QCOMPARE(player->bytesAvailable(), qint64(320000));

    QByteArray out(200000, '\0');
    QCOMPARE(player->readData(out.data(), 160000), qint64(160000));
    QCOMPARE(player->preread(), qint64(0)); // 160000 left: full
    QCOMPARE(player->readData(out.data(), 40000), qint64(40000));
    QCOMPARE(player->preread(), qint64(80000)); // 40000 of room, two bytes out per byte of room
    QCOMPARE(player->bytesAvailable(), qint64(200000));
}

void TestSSHPlayer::readDataContinuesWhereItStopped()
{
    const QByteArray file = Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2, Recordings::tone(4000, 2));
    QVERIFY(m_host.addFile(QStringLiteral("small.wav"), file));
    std::unique_ptr<OpenPlayer> player(newPlayer());
    QVERIFY(player->play(root + QStringLiteral("small.wav")));
    const QByteArray expected = Recordings::expectedStereo(file);
    QCOMPARE(player->bytesAvailable(), qint64(expected.size()));

    QByteArray got;
    char piece[64];
    for (int len : {6, 1, 13, 4, 40}) {
        QCOMPARE(player->readData(piece, len), qint64(len));
        got.append(piece, len);
        QCOMPARE(player->bytesAvailable(), qint64(expected.size() - got.size()));
    }
    QCOMPARE(got, expected.left(got.size()));
}

void TestSSHPlayer::endPlayFileOncePerRecording()
{
    const QByteArray file = Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_ALAW, 8000, 1, Recordings::tone(3000, 1));
    QVERIFY(m_host.addFile(QStringLiteral("a.wav"), file));
    QVERIFY(m_host.addFile(QStringLiteral("b.wav"), file));
    std::unique_ptr<OpenPlayer> player(newPlayer());
    QSignalSpy ended(player.get(), &SSHPlayer::endPlayFile);
    for (const char *name : {"a.wav", "b.wav"}) {
        QVERIFY(player->play(root + QLatin1String(name)));
        char piece[4096];
        int minusOnes = 0;
        for (int i = 0; i < 100 && minusOnes < 3; ++i) {
            if (player->readData(piece, sizeof piece) < 0)
                ++minusOnes;
        }
        QCOMPARE(minusOnes, 3);
        player->stop();
    }
    QCOMPARE(ended.count(), 2);
}

void TestSSHPlayer::playRefusesWhatCannotPlay()
{
    QVERIFY(m_host.addFile(QStringLiteral("picture.tiff"), Recordings::tiffImage()));
    QVERIFY(
        m_host.addFile(QStringLiteral("empty.wav"), Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, {})));
    const QByteArray good = Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, Recordings::tone(2000, 1));
    QVERIFY(m_host.addFile(QStringLiteral("good.wav"), good));

    std::unique_ptr<OpenPlayer> player(newPlayer());
    QSignalSpy started(player.get(), &SSHPlayer::startPlayFile);
    QSignalSpy ended(player.get(), &SSHPlayer::endPlayFile);

    QVERIFY(!player->play(QStringList()));
    QCOMPARE(started.count(), 0);
    QVERIFY(!player->isOpen());

    QVERIFY(!player->play(root + QStringLiteral("picture.tiff")));
    QCOMPARE(started.count(), 0);
    QVERIFY(!player->isOpen());

    QVERIFY(!player->play(root + QStringLiteral("missing.wav")));
    QCOMPARE(started.count(), 0);

    // A valid header without audio is announced, then refused.
    QVERIFY(!player->play(root + QStringLiteral("empty.wav")));
    QCOMPARE(started.count(), 1);
    QVERIFY(!player->isOpen());
    QVERIFY(player->atEnd());

    // A path that does not open is skipped for the next one in the list.
    QVERIFY(player->play(QStringList{root + QStringLiteral("missing.wav"), root + QStringLiteral("good.wav")}));
    QCOMPARE(started.count(), 2);
    QCOMPARE(started.at(1).at(0).toString(), root + QStringLiteral("good.wav"));
    QVERIFY(player->isOpen());
    QCOMPARE(drain(*static_cast<OpenPlayer *>(player.get())), Recordings::expectedStereo(good));
    QCOMPARE(ended.count(), 1);
}

void TestSSHPlayer::startPlayFileCarriesInfoQueued()
{
    const QByteArray file = Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 2, Recordings::tone(1234, 2));
    QVERIFY(m_host.addFile(QStringLiteral("queued.wav"), file));
    std::unique_ptr<OpenPlayer> player(newPlayer());
    QObject receiver;
    QString name;
    SF_INFO info{};
    connect(
        player.get(), &SSHPlayer::startPlayFile, &receiver,
        [&](const QString &fileName, const SF_INFO &i) {
            name = fileName;
            info = i;
        },
        Qt::QueuedConnection);
    QVERIFY(player->play(root + QStringLiteral("queued.wav")));
    QTRY_COMPARE_WITH_TIMEOUT(name, root + QStringLiteral("queued.wav"), 5000);
    QCOMPARE(info.frames, sf_count_t(1234));
    QCOMPARE(info.channels, 2);
    QCOMPARE(info.samplerate, 8000);
    QCOMPARE(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

void TestSSHPlayer::traces()
{
    const QByteArray file = Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, Recordings::tone(100, 1));
    QVERIFY(m_host.addFile(QStringLiteral("trace.wav"), file));
    std::unique_ptr<OpenPlayer> player(newPlayer());
    debugLines.clear();
    QVERIFY(player->play(root + QStringLiteral("trace.wav")));
    char piece[1000];
    QCOMPARE(player->readData(piece, 300), qint64(300));
    QCOMPARE(player->readData(piece, 1000), qint64(100));
    QCOMPARE(player->readData(piece, 1000), qint64(-1));
    // The decoder stays open for a seek; there is nothing more to decode.
    QCOMPARE(player->preread(), qint64(0));
    const QStringList expected = {
        QStringLiteral("preread "),
        QStringLiteral("Preread stop  400"),
        QStringLiteral("readData len =  300  buf_len  400"),
        QStringLiteral("readData2 rem =  300  rem len  100"),
        QStringLiteral("readData stop  300"),
        QStringLiteral("readData len =  1000  buf_len  100"),
        QStringLiteral("readData2 rem =  100  rem len  0"),
        QStringLiteral("readData stop  100"),
        QStringLiteral("readData len =  1000  buf_len  0"),
        QStringLiteral("readData stop  -1"),
        QStringLiteral("preread "),
        QStringLiteral("Preread stop  0"),
    };
    QCOMPARE(debugLines, expected);
}

void TestSSHPlayer::waveformFromDecodedAudio_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("frames");
    const int wav = SF_FORMAT_WAV;
    QTest::addRow("PCM16 mono") << (wav | SF_FORMAT_PCM_16) << 8000 << 1 << 8000 * 60;
    QTest::addRow("A-law stereo") << (wav | SF_FORMAT_ALAW) << 8000 << 2 << 8000 * 60;
    QTest::addRow("GSM 6.10") << (wav | SF_FORMAT_GSM610) << 8000 << 1 << 8000 * 20;
    QTest::addRow("IMA ADPCM stereo") << (wav | SF_FORMAT_IMA_ADPCM) << 8000 << 2 << 8000 * 20;
    QTest::addRow("PCM16 mono 16 kHz") << (wav | SF_FORMAT_PCM_16) << 16000 << 1 << 16000 * 20;
    QTest::addRow("PCM16 three channels") << (wav | SF_FORMAT_PCM_16) << 8000 << 3 << 8000 * 10;
    QTest::addRow("PCM16 mono, 100 frames") << (wav | SF_FORMAT_PCM_16) << 8000 << 1 << 100;
}

// The waveform's peaks are those of libsndfile's own decode of the file, column by
// column, for the first two channels; they fill in from the start as bytes arrive.
void TestSSHPlayer::waveformFromDecodedAudio()
{
    QFETCH(int, format);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(int, frames);
    const QByteArray file = Recordings::encode(format, rate, channels, Recordings::noise(frames, channels));
    const QString name = QStringLiteral("wave/%1.wav").arg(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(m_host.addFile(name, file));
    SF_INFO info{};
    const QVector<qint16> samples = Recordings::decode(file, &info);

    std::unique_ptr<OpenPlayer> player(newPlayer());
    WaveformModel model;
    WaveformLoader loader(&m_session->connection(), &model);
    connect(player.get(), &SSHPlayer::sessionReleasing, &loader, &WaveformLoader::release);
    model.reset(info.frames, info.channels);
    loader.load(player->sftpSession(), root + name, file.size());
    QSet<qint64> partial;
    for (int steps = 0; steps < 10000 && loader.step(); ++steps) {
        if (model.knownFrames() > 0 && model.knownFrames() < info.frames)
            partial << model.knownFrames();
    }
    QVERIFY(!loader.isLoading());
    QVERIFY(model.isComplete());
    QCOMPARE(model.knownFrames(), qint64(info.frames));
    QCOMPARE(model.channels(), qMin(channels, 2));
    // More than a few of libssh2's reads: seen in parts.
    if (file.size() > 200000)
        QVERIFY2(partial.size() >= 2, qPrintable(QString::number(partial.size())));

    for (int columns : {1, 37, 997}) {
        QCOMPARE(model.knownColumns(columns), columns);
        for (int channel = 0; channel < model.channels(); ++channel) {
            const QVector<WaveformModel::Peak> peaks = model.columnPeaks(channel, columns);
            for (int column = 0; column < columns; ++column) {
                qint64 first = 0;
                qint64 last = 0;
                model.columnBins(column, columns, &first, &last);
                const qint64 end = qMin<qint64>(last * model.binFrames(), info.frames);
                qint16 low = samples[int(first * model.binFrames() * channels + channel)];
                qint16 high = low;
                for (qint64 frame = first * model.binFrames(); frame < end; ++frame) {
                    low = qMin(low, samples[int(frame * channels + channel)]);
                    high = qMax(high, samples[int(frame * channels + channel)]);
                }
                QCOMPARE(peaks.at(column).low, low);
                QCOMPARE(peaks.at(column).high, high);
            }
        }
    }
}

QTEST_GUILESS_MAIN(TestSSHPlayer)
#include "tst_sshplayer.moc"
