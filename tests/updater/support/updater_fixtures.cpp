/*
 * Supplies the tests' surroundings: temporary folders, files, crafted zips, Ed25519 signatures, a
 * local http server, child processes and polling. Most helpers throw when the setup itself fails,
 * so a broken surrounding is not mistaken for a failed check. The server runs on its own thread
 * from constructor to destructor, and its hit counts are shared with the test under a mutex.
 * Signing goes through the updater's own release statement, so signer and verifier work from the
 * same text.
 */
#include "updater_fixtures.h"

#include "release_signature.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zip.h>

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace updater::test {

namespace fs = std::filesystem;

TempFolder::TempFolder()
{
    std::random_device random;
    const fs::path base = fs::temp_directory_path();
    // create_directory returns false for a name that already exists, so a taken name leads to
    // another try instead of two tests sharing a folder.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = base / ("updater-test-" + std::to_string(random()));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            // Resolves links in the temporary path itself, so that it compares equal to paths the
            // tested code has resolved.
            path_ = fs::canonical(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary folder");
}

TempFolder::~TempFolder()
{
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, const std::string& content)
{
    std::error_code ec;
    // An error here is passed over because opening the file below then fails, and the stream check
    // reports it.
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives "", the same as an empty file. Callers that poll for content
// rely on this.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> tree(const fs::path& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    // A missing folder sets ec and gives an empty list. Links to folders are listed but not
    // entered, which is the iterator's default.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::string line = it->path().lexically_relative(folder).generic_string();
        // Asked before is_directory, which follows links and would list a link to a folder as a
        // plain folder.
        if (it->is_symlink())
            line += " -> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            line += "/";
        out.push_back(line);
    }
    // The iteration order is unspecified; sorting makes two listings comparable.
    std::sort(out.begin(), out.end());
    return out;
}

ZipMember ZipMember::file(std::string name, std::string content, std::uint32_t mode)
{
    return {std::move(name), std::move(content), mode};
}

ZipMember ZipMember::folder(std::string name)
{
    // 040000 is the Unix type bit for a directory, with permissions 0755.
    return {std::move(name), "", 040755};
}

ZipMember ZipMember::link(std::string name, std::string target)
{
    // A zip stores a link as a member whose content is the target path; 0120000 in the mode marks
    // it as a link.
    return {std::move(name), std::move(target), 0120777};
}

std::string make_zip(const std::vector<ZipMember>& members)
{
    TempFolder folder;
    const fs::path path = folder / "crafted.zip";
    write_zip(path, members);
    // The bytes are read before the temporary folder goes out of scope and takes the zip with it.
    return read_file(path);
}

void write_zip(const fs::path& path, const std::vector<ZipMember>& members)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("cannot create a zip");
    for (const ZipMember& m : members) {
        // The last argument 0 means libzip neither copies nor frees the content, which stays owned
        // by the member.
        zip_source_t* source = zip_source_buffer(archive, m.content.data(), m.content.size(), 0);
        const zip_int64_t index = zip_file_add(archive, m.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive owns a source once it is added; after a failed add it is still the
            // caller's to free.
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + m.name + " to a zip");
        }
        // Unix puts the mode in the upper half: 0100644 is 0x81A4, stored as 0x81A40000. Without
        // the Unix system tag a reader would not take these bits as a mode.
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(m.mode) << 16);
    }
    // The buffers above must live until the archive is written.
    if (zip_close(archive) != 0) {
        // A failed zip_close leaves the archive open, so it still has to be released.
        zip_discard(archive);
        throw std::runtime_error("cannot write a zip");
    }
}

KeyPair::KeyPair() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"))
{
    if (!key_)
        throw std::runtime_error("cannot make an Ed25519 key");
}

KeyPair::~KeyPair()
{
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

namespace {

// Takes ownership of the BIO. The data pointer belongs to the BIO, so the text is copied before
// the BIO is freed.
std::string bio_text(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

}  // namespace

std::string KeyPair::public_pem() const
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, static_cast<EVP_PKEY*>(key_));
    return bio_text(bio);
}

std::string KeyPair::private_pem() const
{
    BIO* bio = BIO_new(BIO_s_mem());
    // The null cipher and password write the private key unencrypted, so a tool can read it
    // without a prompt.
    PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(key_), nullptr, nullptr, 0, nullptr, nullptr);
    return bio_text(bio);
}

std::string KeyPair::sign(const std::string& bytes) const
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    // Ed25519 hashes internally, so no digest is named and the whole message goes through a single
    // EVP_DigestSign call. The signature is 64 bytes, which makes 88 Base64 characters.
    const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) == 1 &&
                    EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(bytes.data()),
                                   bytes.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("cannot sign");
    return QByteArray(reinterpret_cast<const char*>(signature), static_cast<qsizetype>(length))
        .toBase64()
        .toStdString();
}

std::string KeyPair::sign_release(const std::string& archive_bytes, const std::string& version,
                                  const std::string& release_type, const std::string& updater_version) const
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The archive enters the signature through its SHA-256, written as 64 lowercase hex
    // characters, and not through its bytes directly.
    EVP_Digest(archive_bytes.data(), archive_bytes.size(), digest, &length, EVP_sha256(), nullptr);
    const std::string hex = QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length))
                                .toHex()
                                .toStdString();
    const std::optional<std::string> statement =
        ReleaseSignature::statement(hex, version, release_type, updater_version);
    // The statement is empty for members it cannot express; signing something else instead would
    // hide a mistake in the test.
    if (!statement)
        throw std::runtime_error("these members cannot be signed");
    return sign(*statement);
}

// The mutex guards hits, which request handlers change on server threads while the test reads
// them.
struct LoopbackServer::Impl {
    httplib::Server server;
    std::thread thread;
    mutable std::mutex mutex;
    std::map<std::string, int> hits;
};

LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>())
{
    // Binding before the thread starts makes the port known, and url() usable, as soon as the
    // constructor returns. The system picks a free port, so parallel tests do not collide.
    port_ = impl_->server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0)
        throw std::runtime_error("cannot bind a loopback port");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // Waits for the accept loop, so that the first request finds a server and the destructor's
    // stop() has a running one to end.
    while (!impl_->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

LoopbackServer::~LoopbackServer()
{
    // Must come before the join: listen_after_bind returns once the server is stopped.
    impl_->server.stop();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

void LoopbackServer::on(const std::string& path, Response response)
{
    // The response is captured by value, and each request gets its own copy.
    on(path, [response] { return response; });
}

void LoopbackServer::on(const std::string& path, std::function<Response()> handler)
{
    Impl* impl = impl_.get();
    impl->server.Get(path, [impl, path, handler](const httplib::Request&, httplib::Response& res) {
        {
            // The lock covers the count alone, so a handler may call hits() without deadlock. The
            // count rises first: on the first request the handler already sees 1.
            std::lock_guard lock(impl->mutex);
            ++impl->hits[path];
        }
        const Response r = handler();
        res.status = r.status;
        // A redirect is sent without a body and wins over the other delivery options. The test has
        // to set a 3xx status itself.
        if (!r.location.empty()) {
            res.set_header("Location", r.location);
            return;
        }
        // The content providers below run after this handler has returned, so they share ownership
        // of the body instead of referring to r.
        auto body = std::make_shared<std::string>(r.body);
        const std::string type = r.content_type;
        const auto pause = r.pause;
        const std::size_t pause_at = r.pause_at;
        // The first matching mode is used: with chunked set, cut_after and pause_at have no effect
        // and a pause falls before the first byte.
        if (r.chunked) {
            res.set_chunked_content_provider(type, [body, pause](std::size_t offset, httplib::DataSink& sink) {
                if (offset == 0 && pause.count() > 0)
                    std::this_thread::sleep_for(pause);
                const std::size_t piece = 4096;
                std::size_t sent = 0;
                // One provider call sends the whole body: 10000 bytes go out as 4096, 4096 and
                // 1808.
                while (sent < body->size()) {
                    const std::size_t n = std::min(piece, body->size() - sent);
                    sink.write(body->data() + sent, n);
                    sent += n;
                }
                sink.done();
                return true;
            });
            return;
        }
        if (r.cut_after > 0) {
            const std::size_t cut = r.cut_after;
            // The full size is announced although less is sent, so the client can tell that the
            // transfer broke. With a body of 1000 and cut_after 300, the first call sends 300
            // bytes and the next, at offset 300, ends the connection.
            res.set_content_provider(body->size(), type,
                                     [body, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         if (offset >= cut)
                                             return false;  // drops the connection
                                         sink.write(body->data() + offset, std::min(length, cut - offset));
                                         return true;
                                     });
            return;
        }
        if (pause.count() > 0) {
            res.set_content_provider(
                body->size(), type,
                [body, pause, pause_at](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    if (offset == pause_at)
                        std::this_thread::sleep_for(pause);
                    std::size_t n = std::min<std::size_t>(length, 8192);
                    // Shortens the piece so that one ends exactly at pause_at; otherwise the
                    // offset could step over it and the pause would not happen. With pause_at
                    // 10000 the pieces are 8192 and 1808, then the sleep.
                    if (offset < pause_at)
                        n = std::min(n, pause_at - offset);
                    sink.write(body->data() + offset, n);
                    return true;
                });
            return;
        }
        res.set_content(*body, type);
    });
}

std::string LoopbackServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int LoopbackServer::hits(const std::string& path) const
{
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->hits.find(path);
    // A path that was not requested counts as 0, whether or not it was registered.
    return it == impl_->hits.end() ? 0 : it->second;
}

int run(const std::vector<std::string>& command, std::string* output,
        const std::map<std::string, std::string>& extra_environment)
{
    QProcess process;
    // The command must hold at least the program. Arguments are passed as they are, without a
    // shell, so they need no quoting.
    process.setProgram(QString::fromStdString(command.front()));
    QStringList arguments;
    for (std::size_t i = 1; i < command.size(); ++i)
        arguments << QString::fromStdString(command[i]);
    process.setArguments(arguments);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Added to the inherited environment; a name already present is replaced.
    for (const auto& [name, value] : extra_environment)
        env.insert(QString::fromStdString(name), QString::fromStdString(value));
    process.setProcessEnvironment(env);
    // Error output lands in the same text as standard output.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForStarted(10000))
        return -1;
    process.waitForFinished(120000);
    if (output)
        *output = process.readAll().toStdString();
    // A program ended by a signal also gives -1, since it has no exit code of its own.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool send_to_loopback(int port, const std::string& bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // MSG_NOSIGNAL turns a peer that has closed into an error result; otherwise SIGPIPE would end
    // the test process. A partial send counts as failure.
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return ok;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds step)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(step);
    }
    // A last look after the deadline, so a condition met during the final sleep still counts and a
    // limit of zero means one check.
    return condition();
}

}  // namespace updater::test
