/*
 * Checks the player's remote reading, decoding, buffering and waveform code against what
 * libsndfile makes of the same bytes. Recordings are encoded in memory, placed on a test host and
 * read back over SFTP: first through libsndfile's callbacks, then through the playback decoder,
 * and last by whole players driven through their signals. The arriving decoder and the playback
 * buffer are exercised directly, without the host. The sessions are opened once before the first
 * test and shared, and the tests add the recordings they need under names of their own.
 */
#include <QtTest>

#include <libssh2.h>

#include <memory>

#include "player/arrivingdecoder.h"
#include "player/playbackbuffer.h"
#include "player/playbackdecoder.h"
#include "player/sshplayer.h"
#include "player/virtualio.h"
#include "player/waveformmodel.h"
#include "recordings.h"
#include "ssh/remotefilereader.h"
#include "tests/common/exchangehost.h"

namespace {
// Installed for the whole process by initTestCase. Messages above debug level still reach stderr,
// so warnings from Qt or the player stay visible among the test results.
void quietDebug(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type != QtDebugMsg)
        fprintf(stderr, "%s\n", qPrintable(text));
}

// Each byte depends only on its offset, so any slice read from the host can be checked against the
// same slice made here. The i / 251 term keeps the sequence from simply repeating every 256 bytes:
// byte 0 is 0, while byte 256 is 1792 + 1, which is 1 once cut to eight bits. Data taken from a
// wrong offset therefore shows up as a mismatch.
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

// Where the host's files appear over SFTP. Files are added by a name relative to this directory
// and opened with it in front.
const QString root = QStringLiteral("/ATS/VOICE/");

// A remote file read by offset, with libsndfile's callbacks over it.
struct RemoteVirtualFile {
    // Declared before the file that reads through it, so it is destroyed after it.
    RemoteFileReader reader;
    std::unique_ptr<VirtualFile> file;

    // Must succeed before vio() or user() is used, as both go through the file made here. The
    // lambda keeps this object's address, so the object has to stay where it is for as long as the
    // callbacks may run.
    bool open(SftpSubsystem &sftp, const QString &path)
    {
        if (!reader.open(sftp, path))
            return false;
        file.reset(new VirtualFile(
            reader.size(), [this](qint64 offset, char *dest, qint64 len) { return reader.read(offset, dest, len); }));
        return true;
    }
    const SF_VIRTUAL_IO &vio() const { return file->callbacks(); }
    // The pointer each callback expects as its last argument; libsndfile hands it back untouched,
    // and that is how a plain C callback finds its VirtualFile.
    void *user() { return file.get(); }
};
} // namespace

// Tests that read files directly share m_sftp, which runs over m_session; the tests of whole
// players use m_connection instead. A test that broke either link would make the later ones fail
// too.
class TestSSHPlayer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the private slots in the order they are declared, with this one before and
    // cleanupTestCase after all the others. A slot whose name ends in _data is not a test: it
    // supplies the rows for the slot of the same name without the ending.
    void initTestCase();
    void cleanupTestCase();
    void virtualIoCallbacks_data();
    void virtualIoCallbacks();
    void seekBeyondFourGiB();
    void failedReadIsNotTheEnd();
    void sequentialReadsShareFetches();
    void decodesEveryEncoding_data();
    void decodesEveryEncoding();
    void stretchedLengthIsTheSpeedsShare_data();
    void stretchedLengthIsTheSpeedsShare();
    void arrivingDecoderMatchesLibsndfile_data();
    void arrivingDecoderMatchesLibsndfile();
    void bufferDropsWhatARequestMadeStale();
    void bufferWakesTheWriterBelowTheMark();
    void playerPlaysTheListSkippingWhatCannotPlay();
    void playerSeekHandsOutTheTargetOnlyWhenDone();
    void playerKeepsTheBufferAheadWithoutMore();
    void waveformFromDecodedAudio_data();
    void waveformFromDecodedAudio();

private:
    // Everything the reader hands out until endPlayFile, as the output pulls it.
    QByteArray drain(OpenPlayer &player, QSignalSpy &ended);

    ExchangeHost m_host;
    std::unique_ptr<TestSession> m_session;
    std::unique_ptr<TestConnection> m_connection;
    SftpSubsystem m_sftp;
};

// The order matters: libssh2 is initialised before any session exists, the host runs before anyone
// connects, and the SFTP subsystem starts on a session already known to be connected. A failure
// here keeps the tests from running at all.
void TestSSHPlayer::initTestCase()
{
    qInstallMessageHandler(quietDebug);
    QVERIFY(libssh2_init(0) == 0);
    QVERIFY(m_host.start());
    QVERIFY(m_host.addFile(QStringLiteral("bytes5000"), pattern(5000)));
    QVERIFY(m_host.addFile(QStringLiteral("bytes1000"), pattern(1000)));
    QVERIFY(m_host.addFile(QStringLiteral("bytes200000"), pattern(200000)));
    QVERIFY(m_host.addDirectory(QStringLiteral("adir")));
    m_session.reset(new TestSession(m_host));
    QVERIFY(m_session->isConnected());
    QVERIFY(m_sftp.start(m_session->connection()));
    m_connection.reset(new TestConnection(m_host));
    QVERIFY(m_connection->isConnected());
}

void TestSSHPlayer::cleanupTestCase()
{
    // The subsystem belongs to m_session's connection, so it is let go here while that session
    // still exists.
    m_sftp.release();
}

// libsndfile's callbacks over a real remote file: every position they report and
// every byte they copy.
void TestSSHPlayer::virtualIoCallbacks_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("before"); // offset of a 10-byte read made first, or -1
    QTest::addColumn<int>("whence");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("count");
    // The three expected values follow the calls in order: what seek returns, how many bytes read
    // returns, and what tell reports afterwards. In each row the position is the seek result plus
    // the bytes read.
    QTest::addColumn<qint64>("seekResult");
    QTest::addColumn<qint64>("result");
    QTest::addColumn<qint64>("position");

    const QString f = QStringLiteral("bytes5000");
    QTest::addRow("inside the file") << f << qint64(-1) << SEEK_SET << qint64(100) << qint64(50) << qint64(100)
                                     << qint64(50) << qint64(150);
    QTest::addRow("a large read") << f << qint64(-1) << SEEK_SET << qint64(1990) << qint64(2500) << qint64(1990)
                                  << qint64(2500) << qint64(4490);
    QTest::addRow("after a backward seek")
        << f << qint64(4100) << SEEK_SET << qint64(10) << qint64(30) << qint64(10) << qint64(30) << qint64(40);
    // The seek starts from where the earlier read stopped, not from where it began: 100 + 10 bytes
    // read + 1000 gives 1110, and ten more bytes end at 1120.
    QTest::addRow("SEEK_CUR forward") << f << qint64(100) << SEEK_CUR << qint64(1000) << qint64(10) << qint64(1110)
                                      << qint64(10) << qint64(1120);
    // Only 5000 - 4900 = 100 of the 1000 bytes asked for exist, so the read is cut short there.
    QTest::addRow("across the end") << f << qint64(-1) << SEEK_SET << qint64(4900) << qint64(1000) << qint64(4900)
                                    << qint64(100) << qint64(5000);
    QTest::addRow("at the end of the file")
        << f << qint64(-1) << SEEK_SET << qint64(5000) << qint64(10) << qint64(5000) << qint64(0) << qint64(5000);
    // Seeking past the end is allowed and the position is kept as asked, not pulled back to 5000;
    // the read then gives nothing and leaves it at 7000.
    QTest::addRow("beyond the end of the file")
        << f << qint64(-1) << SEEK_SET << qint64(7000) << qint64(10) << qint64(7000) << qint64(0) << qint64(7000);
    // Counted back from the length: 1000 - 128 = 872.
    QTest::addRow("SEEK_END -128 on 1000 bytes")
        << QStringLiteral("bytes1000") << qint64(-1) << SEEK_END << qint64(-128) << qint64(10) << qint64(872)
        << qint64(10) << qint64(882);
}

void TestSSHPlayer::virtualIoCallbacks()
{
    QFETCH(QString, file);
    QFETCH(qint64, before);
    QFETCH(int, whence);
    QFETCH(qint64, offset);
    QFETCH(qint64, count);
    QFETCH(qint64, seekResult);
    QFETCH(qint64, result);
    QFETCH(qint64, position);

    RemoteVirtualFile remote;
    QVERIFY(remote.open(m_sftp, root + file));
    const SF_VIRTUAL_IO &vio = remote.vio();
    QCOMPARE(vio.get_filelen(remote.user()), sf_count_t(file == QLatin1String("bytes1000") ? 1000 : 5000));
    QCOMPARE(vio.tell(remote.user()), sf_count_t(0));
    const QByteArray content = pattern(int(vio.get_filelen(remote.user())));
    char scratch[10];
    // The earlier read leaves the reader at another place in the file, and possibly with bytes
    // already fetched, so the seek that follows cannot pass merely because everything starts from
    // zero.
    if (before >= 0) {
        QCOMPARE(vio.seek(before, SEEK_SET, remote.user()), sf_count_t(before));
        QCOMPARE(vio.read(scratch, 10, remote.user()), sf_count_t(10));
        QCOMPARE(QByteArray(scratch, 10), content.mid(int(before), 10));
    }
    QCOMPARE(vio.seek(offset, whence, remote.user()), sf_count_t(seekResult));
    QCOMPARE(vio.tell(remote.user()), sf_count_t(seekResult));
    // Larger than the biggest read in the table, 2500 bytes, and filled with a known byte so that
    // whatever a read leaves alone can be recognised afterwards.
    QByteArray out(4000, '\x5a');
    QCOMPARE(vio.read(out.data(), count, remote.user()), sf_count_t(result));
    QCOMPARE(vio.tell(remote.user()), sf_count_t(position));
    if (result > 0)
        QCOMPARE(out.left(int(result)), content.mid(int(seekResult), int(result)));
    // Nothing is written past what the result says.
    QCOMPARE(out.mid(int(result)), QByteArray(int(out.size() - result), '\x5a'));
    // The remote file is read-only to libsndfile, so a write must not report any bytes as written.
    QVERIFY(vio.write(out.constData(), 10, remote.user()) <= 0);
    // A short or empty read at the end of the file is not a failure; failed() is kept for reads
    // that the host could not serve.
    QVERIFY(!remote.file->failed());
}

void TestSSHPlayer::seekBeyondFourGiB()
{
    const qint64 size = (qint64(5) << 30);
    // The offset is 4294971301, and its low 32 bits are just 4005. If any step between the
    // callback and the SFTP request cut it to 32 bits, the read would land near the start of the
    // file, where there is no marker. The casts before the shifts are needed too, since 4 << 30
    // does not fit an int.
    const qint64 at = (qint64(4) << 30) + 4005;
    QVERIFY(m_host.addSparseFile(QStringLiteral("huge"), size));
    {
        // Writes the marker straight into the host's own copy of the file. The block closes it,
        // which flushes Qt's write buffer, before the reader asks for those bytes over SFTP.
        QFile local(m_host.fixturePath() + QStringLiteral("/huge"));
        QVERIFY(local.open(QIODevice::ReadWrite));
        QVERIFY(local.seek(at));
        QCOMPARE(local.write("far-away-marker!"), qint64(16));
    }
    RemoteVirtualFile remote;
    QVERIFY(remote.open(m_sftp, root + QStringLiteral("huge")));
    const SF_VIRTUAL_IO &vio = remote.vio();
    QCOMPARE(vio.get_filelen(remote.user()), sf_count_t(size));
    QCOMPARE(vio.seek(at, SEEK_SET, remote.user()), sf_count_t(at));
    char out[16];
    QCOMPARE(vio.read(out, 16, remote.user()), sf_count_t(16));
    QCOMPARE(QByteArray(out, 16), QByteArray("far-away-marker!"));
    QCOMPARE(vio.tell(remote.user()), sf_count_t(at + 16));
}

// A directory opens over SFTP but every read of it fails on the host: libsndfile
// is given nothing, and the file says it failed rather than ended.
void TestSSHPlayer::failedReadIsNotTheEnd()
{
    RemoteFileReader reader;
    QVERIFY(reader.open(m_sftp, root + QStringLiteral("adir")));
    // The length is made up, so that the read at offset 0 lies well inside the file and has to go
    // to the host instead of being answered as the end. A zero result is all libsndfile sees in
    // both cases; failed() is what tells them apart.
    VirtualFile file(100000, [&](qint64 offset, char *dest, qint64 len) { return reader.read(offset, dest, len); });
    QByteArray out(100, '\x5a');
    QCOMPARE(file.callbacks().read(out.data(), 100, &file), sf_count_t(0));
    QCOMPARE(out, QByteArray(100, '\x5a'));
    QCOMPARE(file.position(), qint64(0));
    QVERIFY(file.failed());
    QVERIFY(m_session->connection().isConnected()); // a failed request, not a failed link
}

// Small reads in a row must be served from a larger window and not each turned into a request. The
// hundred reads of 2000 bytes cover the file exactly, so every one of them is full.
void TestSSHPlayer::sequentialReadsShareFetches()
{
    RemoteVirtualFile remote;
    QVERIFY(remote.open(m_sftp, root + QStringLiteral("bytes200000")));
    QByteArray all;
    char piece[2000];
    for (int i = 0; i < 100; ++i) {
        const sf_count_t n = remote.vio().read(piece, sizeof piece, remote.user());
        QCOMPARE(n, sf_count_t(sizeof piece));
        all.append(piece, int(n));
    }
    QCOMPARE(all, pattern(200000));
    const qint64 window = RemoteFileWindow::defaultWindowSize;
    // The file size divided by the window size, rounded up. With a window of 60000 bytes, for
    // example, it would be (200000 + 59999) / 60000 = 4 fetches, the last one partly filled.
    // Reading straight on must also need no seek on the remote handle.
    QCOMPARE(remote.reader.window().fetchCount(), int((200000 + window - 1) / window));
    QCOMPARE(remote.reader.window().seekCount(), 0);
}

// The rows cover sample sizes, companded and block codecs, more channels than the stereo output
// has, and rates that have to be converted to 8000 Hz. GSM 6.10 appears in mono only, since the
// WAV form of it has a single channel.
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

// The playback decoder over the remote file gives what libsndfile decodes from the
// file itself, made 8000 Hz stereo.
void TestSSHPlayer::decodesEveryEncoding()
{
    QFETCH(int, format);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(int, frames);

    const QByteArray file = Recordings::encode(format, rate, channels, Recordings::tone(frames, channels, rate));
    const QString name = QStringLiteral("enc/%1.wav").arg(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(m_host.addFile(name, file));

    RemoteFileReader reader;
    QVERIFY(reader.open(m_sftp, root + name));
    QCOMPARE(reader.size(), qint64(file.size()));
    PlaybackDecoder decoder(reader.size(),
                            [&](qint64 offset, char *dest, qint64 len) { return reader.read(offset, dest, len); });
    QVERIFY(decoder.open());
    QCOMPARE(decoder.info().channels, channels);
    QCOMPARE(decoder.info().samplerate, rate);
    // The frame count is taken from libsndfile's own decode and not from the frames encoded,
    // because block codecs store whole blocks and the two can differ.
    SF_INFO own{};
    Recordings::decode(file, &own);
    QCOMPARE(decoder.frames(), qint64(own.frames));
    QByteArray out;
    PlaybackDecoder::Result result = PlaybackDecoder::Result::More;
    // decode() adds to what out already holds, so after the last pass it contains the whole
    // recording. The limit on passes turns a decoder that never reports its end into a failed
    // comparison instead of a hanging test.
    for (int pass = 0; pass < 1000 && result == PlaybackDecoder::Result::More; ++pass)
        result = decoder.decode(4000, out);
    QCOMPARE(int(result), int(PlaybackDecoder::Result::End));
    if (rate == 8000) {
        QCOMPARE(out.size(), Recordings::expectedStereo(file).size());
        QVERIFY(out == Recordings::expectedStereo(file));
    } else {
        // Resampled to 8000 Hz: as long as the recording lasts.
        const double seconds = double(out.size()) / 4 / 8000;
        QVERIFY2(qAbs(seconds - double(frames) / rate) < 0.01, qPrintable(QString::number(seconds)));
    }
}

// The start is a frame of the recording at its own rate, not of the 8000 Hz output. Each recording
// lasts five seconds, so 12345 lies within its 40000 frames and 20001 within its 80000.
void TestSSHPlayer::stretchedLengthIsTheSpeedsShare_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("from");
    QTest::addRow("2×") << 8000 << 200 << 0;
    QTest::addRow("0,5×") << 8000 << 50 << 0;
    QTest::addRow("1,25× after a seek") << 8000 << 125 << 12345;
    QTest::addRow("0,75× of 16 kHz after a seek") << 16000 << 75 << 20001;
}

// The player maps output bytes back to the recording's frames by the speed alone:
// the stretched sound from a frame on is the 1× sound's length divided by the
// speed, to the frame, however it is decoded in passes.
void TestSSHPlayer::stretchedLengthIsTheSpeedsShare()
{
    QFETCH(int, rate);
    QFETCH(int, speed);
    QFETCH(int, from);
    const QByteArray file =
        Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, Recordings::tone(rate * 5, 1, rate));
    const QString name = QStringLiteral("speed/%1.wav").arg(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(m_host.addFile(name, file));
    RemoteFileReader reader;
    QVERIFY(reader.open(m_sftp, root + name));
    PlaybackDecoder decoder(reader.size(),
                            [&](qint64 offset, char *dest, qint64 len) { return reader.read(offset, dest, len); });
    QVERIFY(decoder.open());
    // One decoder serves both runs: the seek brings it back from the end the first run reached,
    // and the new speed is set before it. An empty result stands for a failed seek or a decode
    // that did not finish, and the checks below reject it.
    const auto decodeFrom = [&](int percent) {
        decoder.setSpeed(percent);
        QByteArray out;
        if (!decoder.seek(from))
            return out;
        PlaybackDecoder::Result result = PlaybackDecoder::Result::More;
        for (int pass = 0; pass < 1000 && result == PlaybackDecoder::Result::More; ++pass)
            result = decoder.decode(1000 + pass % 7 * 300, out);
        return result == PlaybackDecoder::Result::End ? out : QByteArray();
    };
    const QByteArray normal = decodeFrom(100);
    QVERIFY(!normal.isEmpty());
    const QByteArray stretched = decodeFrom(speed);
    // Whole output frames are compared, multiplied before dividing so that only the last step
    // rounds. At 1.25× from frame 12345, 40000 - 12345 = 27655 frames remain, and 27655 * 100 /
    // 125 = 22124.
    QCOMPARE(stretched.size() / 4, normal.size() / 4 * 100 / speed);
    // For the faster rows this rules out getting the right length by just stopping early at normal
    // speed.
    QVERIFY(stretched != normal.left(stretched.size()));
}

void TestSSHPlayer::arrivingDecoderMatchesLibsndfile_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("piece");
    const int wav = SF_FORMAT_WAV;
    QTest::addRow("PCM16, small pieces") << (wav | SF_FORMAT_PCM_16) << 1000;
    // Thirty seconds of A-law is 240000 bytes and a header, less than the 262144 of one piece, so
    // this row hands over the whole file at once. The other two rows split theirs into many
    // pieces, and 4097 keeps the cuts from falling evenly.
    QTest::addRow("A-law, large pieces") << (wav | SF_FORMAT_ALAW) << 256 * 1024;
    QTest::addRow("GSM 6.10, odd pieces") << (wav | SF_FORMAT_GSM610) << 4097;
}

// Fed the file as it arrives, the waveform's decoder gives libsndfile's own decode.
void TestSSHPlayer::arrivingDecoderMatchesLibsndfile()
{
    QFETCH(int, format);
    QFETCH(int, piece);
    const QByteArray file = Recordings::encode(format, 8000, 1, Recordings::noise(8000 * 30, 1));
    const QVector<qint16> expected = Recordings::decode(file);
    ArrivingDecoder decoder(file.size());
    QVector<qint16> decoded;
    QVector<qint16> samples;
    // The loop goes on after the last byte has been appended, because the decoder may still have
    // samples to give. The decode is complete only when atEnd() says so.
    for (qint64 at = 0; at < file.size() || !decoder.atEnd();) {
        if (at < file.size()) {
            const qint64 n = qMin<qint64>(piece, file.size() - at);
            decoder.append(file.constData() + at, n);
            // If the complete file is still not enough to open it, no later pass can change that,
            // so the loop stops and the atEnd() check below fails.
            at += n;
        } else if (!decoder.isOpen()) {
            break;
        }
        // Tried after every piece, since the first ones may not yet hold the full header. Once
        // open, decode() puts only the newly available samples into its vector, which is why they
        // are gathered in a separate one.
        if (decoder.open()) {
            decoder.decode(samples, 1 << 20);
            decoded += samples;
        }
    }
    QVERIFY(decoder.atEnd());
    QCOMPARE(decoded.size(), expected.size());
    QVERIFY(decoded == expected);
}

// Each request gets a new generation number, and the writer and reader both pass the number they
// are working for. That is how the buffer can tell late data from current data without either side
// having to be stopped first.
void TestSSHPlayer::bufferDropsWhatARequestMadeStale()
{
    PlaybackBuffer buffer;
    const quint64 first = buffer.requestNext();
    const PlaybackBuffer::Request request = buffer.takeRequest();
    QCOMPARE(request.generation, first);
    QVERIFY(request.next);
    // Generation 0 means that no request is waiting.
    QCOMPARE(buffer.takeRequest().generation, quint64(0)); // taken once
    QVERIFY(buffer.append(first, QByteArray(100, 'a')));

    const quint64 seek = buffer.requestSeek(800);
    QVERIFY(seek != first);
    // The request alone empties the buffer: the 100 bytes held for the old generation are gone
    // before the writer has even seen the seek.
    QCOMPARE(buffer.bytesHeld(seek), qint64(0));
    // What the writer decoded before it took the request goes nowhere.
    QVERIFY(!buffer.append(first, QByteArray(100, 'b')));
    buffer.finish(first);
    // The buffer is empty here but not drained, as the end came from the old generation and does
    // not count for the new one. Drained means both finished and emptied.
    QVERIFY(!buffer.isDrained(seek));
    const PlaybackBuffer::Request sought = buffer.takeRequest();
    QCOMPARE(sought.seekFrame, qint64(800));
    QVERIFY(!sought.next);
    QVERIFY(buffer.append(seek, QByteArray(10, 'c')));
    buffer.finish(seek);
    char out[20];
    bool wake = false;
    // A stale reader gets -1 and takes nothing, so the ten bytes are still there for the current
    // generation. Asking that one for 20 gives the 10 that are held.
    QCOMPARE(buffer.take(first, out, sizeof out, &wake), qint64(-1));
    QCOMPARE(buffer.take(seek, out, sizeof out, &wake), qint64(10));
    QCOMPARE(QByteArray(out, 10), QByteArray(10, 'c'));
    QVERIFY(buffer.isDrained(seek));
}

void TestSSHPlayer::bufferWakesTheWriterBelowTheMark()
{
    PlaybackBuffer buffer;
    const quint64 generation = buffer.requestNext();
    // With the request taken, what hasWork() reports from here on comes from the room left in the
    // buffer and not from a waiting request.
    buffer.takeRequest();
    QVERIFY(buffer.hasWork());
    QVERIFY(buffer.append(generation, QByteArray(int(PlaybackBuffer::full), 'x')));
    QVERIFY(!buffer.wantsMore(generation));
    QVERIFY(!buffer.hasWork());
    QByteArray out(int(PlaybackBuffer::full), '\0');
    // Starts as true to show that take() also clears the flag and does not merely set it.
    bool wake = true;
    // Taking this much leaves exactly the low mark, which is not yet below it. The next single
    // byte crosses the mark and asks for the wake-up; the one after that finds it already crossed.
    const qint64 aboveMark = PlaybackBuffer::full - PlaybackBuffer::low;
    QCOMPARE(buffer.take(generation, out.data(), aboveMark, &wake), aboveMark);
    QVERIFY(!wake);
    QCOMPARE(buffer.take(generation, out.data(), 1, &wake), qint64(1));
    QVERIFY(wake);
    QCOMPARE(buffer.take(generation, out.data(), 1, &wake), qint64(1));
    QVERIFY(!wake); // said once when it goes below
    QVERIFY(buffer.hasWork());
}

// Returns early with what it has if no end comes within 20 seconds, so the caller's comparison
// fails instead of the test hanging. Only an end signalled after the call began counts, which lets
// one spy serve several recordings. When nothing is ready, the short wait runs the event loop, so
// queued signals are delivered while the player refills.
QByteArray TestSSHPlayer::drain(OpenPlayer &player, QSignalSpy &ended)
{
    QByteArray all;
    QByteArray piece(4096, '\0');
    QElapsedTimer clock;
    clock.start();
    const int endsBefore = ended.count();
    while (ended.count() == endsBefore && !clock.hasExpired(20000)) {
        const qint64 n = player.readData(piece.data(), piece.size());
        if (n > 0)
            all.append(piece.constData(), int(n));
        else
            QTest::qWait(5);
    }
    return all;
}

// Of a list, what cannot be played is passed over; each recording that plays is
// handed out whole, its end said once, and the end of the list after the last.
void TestSSHPlayer::playerPlaysTheListSkippingWhatCannotPlay()
{
    // Three ways of being unplayable: a file that is not sound, a path that was never added, and a
    // valid WAV without a single frame.
    QVERIFY(m_host.addFile(QStringLiteral("list/picture.tiff"), Recordings::tiffImage()));
    QVERIFY(m_host.addFile(QStringLiteral("list/empty.wav"),
                           Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, {})));
    const QByteArray good = Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_ALAW, 8000, 2, Recordings::tone(12345, 2));
    QVERIFY(m_host.addFile(QStringLiteral("list/good.wav"), good));
    const QByteArray other = Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, Recordings::tone(3000, 1));
    QVERIFY(m_host.addFile(QStringLiteral("list/other.wav"), other));

    OpenPlayer player(&m_connection->connection(), nullptr);
    QSignalSpy started(&player, &SSHPlayer::startPlayFile);
    QSignalSpy ended(&player, &SSHPlayer::endPlayFile);
    QSignalSpy listEnded(&player, &SSHPlayer::playListEnded);
    QSignalSpy interrupted(&player, &SSHPlayer::interrupted);
    const QString dir = root + QStringLiteral("list/");
    player.play({dir + QStringLiteral("picture.tiff"), dir + QStringLiteral("missing.wav"),
                 dir + QStringLiteral("empty.wav"), dir + QStringLiteral("good.wav"),
                 dir + QStringLiteral("other.wav")});
    // QSignalSpy::wait() only notices signals that come after it is called, so this relies on
    // play() reporting the start later, from the event loop, and not before it returns.
    QVERIFY(started.wait(10000));
    QCOMPARE(started.at(0).at(0).toString(), dir + QStringLiteral("good.wav"));
    const SF_INFO info = started.at(0).at(1).value<SF_INFO>();
    QCOMPARE(info.channels, 2);
    QCOMPARE(info.frames, sf_count_t(12345));
    QCOMPARE(player.recordingFrames(), qint64(12345));
    QVERIFY(player.isOpen());
    // The size is counted in output bytes: 12345 frames at 8000 Hz, 4 bytes each, make 49380.
    QCOMPARE(player.size(), qint64(12345 * 4));
    QCOMPARE(drain(player, ended), Recordings::expectedStereo(good));
    QCOMPARE(ended.count(), 1);
    QVERIFY(player.atEnd());
    QCOMPARE(player.playedFrame(0), qint64(12345));

    player.next();
    QVERIFY(started.wait(10000));
    QCOMPARE(started.at(1).at(0).toString(), dir + QStringLiteral("other.wav"));
    QCOMPARE(drain(player, ended), Recordings::expectedStereo(other));
    QCOMPARE(ended.count(), 2);
    // Asking for more after the last recording ends the list: no further start is reported, and
    // neither this nor the skipped files count as an interruption.
    player.next();
    QVERIFY(listEnded.wait(10000));
    QCOMPARE(started.count(), 2);
    QVERIFY(!player.isPlayingList());
    QVERIFY(interrupted.isEmpty());
}

// After a seek nothing is handed out until the sound from the target is ready;
// then it is the recording from there on, and the position counts from it.
void TestSSHPlayer::playerSeekHandsOutTheTargetOnlyWhenDone()
{
    // Noise does not repeat as a tone does, so sound taken from a wrong frame would show in the
    // comparison below.
    const QByteArray file =
        Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, Recordings::noise(16000 * 20, 1, 7));
    QVERIFY(m_host.addFile(QStringLiteral("seek/noise.wav"), file));
    OpenPlayer player(&m_connection->connection(), nullptr);
    QSignalSpy started(&player, &SSHPlayer::startPlayFile);
    QSignalSpy ended(&player, &SSHPlayer::endPlayFile);
    QSignalSpy done(&player, &SSHPlayer::seekDone);
    player.play(root + QStringLiteral("seek/noise.wav"));
    QVERIFY(started.wait(10000));
    char piece[4000];
    // Takes some sound first, so the seek starts from a player already under way with old data in
    // its buffer.
    QCOMPARE(player.readData(piece, sizeof piece), qint64(sizeof piece));

    const qint64 target = 16000 * 15 + 123;
    QVERIFY(player.seekFrame(target));
    QVERIFY(player.isSeeking());
    // The position moves to the target at once, before any sound from there exists; meanwhile
    // readData gives -1 and not leftovers from the old place.
    QCOMPARE(player.playedFrame(0), target);
    QCOMPARE(player.readData(piece, sizeof piece), qint64(-1));
    QVERIFY(done.wait(10000));
    QVERIFY(!player.isSeeking());
    // The size now counts from the target. Of 320000 frames at 16 kHz, 79877 remain after frame
    // 240123; at 8000 Hz that is 39938 whole frames, or 159752 bytes.
    QCOMPARE(player.size(), qint64((16000 * 20 - target) * 8000 / 16000 * 4));
    const QByteArray rest = drain(player, ended);
    QCOMPARE(ended.count(), 1);
    QVERIFY(rest == Recordings::expectedStereo(file, target));
    // Frame 320000 is one past the last, so the seek is refused.
    QVERIFY(!player.seekFrame(16000 * 20));
}

// The job fills the buffer ahead on its own, and stops there until the reader takes.
void TestSSHPlayer::playerKeepsTheBufferAheadWithoutMore()
{
    const QByteArray file =
        Recordings::encode(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, Recordings::tone(8000 * 60, 1));
    QVERIFY(m_host.addFile(QStringLiteral("ahead/long.wav"), file));
    OpenPlayer player(&m_connection->connection(), nullptr);
    QSignalSpy started(&player, &SSHPlayer::startPlayFile);
    player.play(root + QStringLiteral("ahead/long.wav"));
    QVERIFY(started.wait(10000));
    QVERIFY(player.bytesAvailable() >= PlaybackBuffer::enoughToStart);
    // Filled by whole passes of half a second (16000 bytes).
    const auto filled = [&] {
        return player.bytesAvailable() >= PlaybackBuffer::full
               && player.bytesAvailable() < PlaybackBuffer::full + 16000;
    };
    QTRY_VERIFY_WITH_TIMEOUT(filled(), 10000);
    const qint64 held = player.bytesAvailable();
    // Time enough for the job to decode further if it did not wait; the level has to stay exactly
    // the same.
    QTest::qWait(300);
    QCOMPARE(player.bytesAvailable(), held); // full: it waits
    QByteArray out(int(held), '\0');
    // Leaves 4 bytes less than the low mark, one output frame, which is just enough to wake the
    // job and have it fill the buffer again.
    const qint64 taken = held - PlaybackBuffer::low + 4;
    QCOMPARE(player.readData(out.data(), taken), taken);
    QTRY_VERIFY_WITH_TIMEOUT(filled(), 10000);
    player.stop();
    QVERIFY(!player.isOpen());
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

// The waveform's peaks, handed over in pieces while the recording plays, are those
// of libsndfile's own decode of the file, column by column, for the first two
// channels.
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

    OpenPlayer player(&m_connection->connection(), nullptr);
    WaveformModel model;
    QSignalSpy started(&player, &SSHPlayer::startPlayFile);
    QSignalSpy pieces(&player, &SSHPlayer::waveformPiece);
    // The model is reset when the recording starts, so it knows the length and channels before the
    // first piece of peaks is added. Here the lambda's parameter hides the spy of the same name.
    connect(&player, &SSHPlayer::startPlayFile, &model,
            [&](const QString &, const SF_INFO &started) { model.reset(started.frames, started.channels); });
    connect(&player, &SSHPlayer::waveformPiece, &model, &WaveformModel::appendPiece);
    player.play(root + name);
    QVERIFY(started.wait(10000));
    // Nobody takes any sound from the player in this test, so the waveform has to be completed
    // without waiting for the playback to advance.
    QTRY_VERIFY_WITH_TIMEOUT(model.isComplete(), 20000);
    QCOMPARE(model.knownFrames(), qint64(info.frames));
    QCOMPARE(model.channels(), qMin(channels, 2));
    // More than one of libssh2's reads: handed over in parts.
    if (file.size() > 600000)
        QVERIFY2(pieces.count() >= 2, qPrintable(QString::number(pieces.count())));

    // One column covers the whole recording, and 37 and 997 divide it unevenly. With the recording
    // of 100 frames, 997 columns are more than there are frames, so neighbouring columns have to
    // share bins.
    for (int columns : {1, 37, 997}) {
        QCOMPARE(model.knownColumns(columns), columns);
        for (int channel = 0; channel < model.channels(); ++channel) {
            const QVector<WaveformModel::Peak> peaks = model.columnPeaks(channel, columns);
            for (int column = 0; column < columns; ++column) {
                qint64 first = 0;
                qint64 last = 0;
                model.columnBins(column, columns, &first, &last);
                // The bins run from first up to but not including last. The final bin may be only
                // partly filled, so the range is cut at the recording's real end.
                const qint64 end = qMin<qint64>(last * model.binFrames(), info.frames);
                // The samples are interleaved with all the file's channels, so the step is
                // channels, not model.channels(): with three channels, frame 10 of the second one
                // is at 10 * 3 + 1 = 31.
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

// Supplies a main() with a QCoreApplication, which gives the waits above an event loop without
// needing a display.
QTEST_GUILESS_MAIN(TestSSHPlayer)
#include "tst_sshplayer.moc"
