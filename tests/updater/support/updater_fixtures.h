#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace updater::test {

// A fresh folder, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);
// Every path below the folder, "/"-separated, links marked " -> target".
std::vector<std::string> tree(const std::filesystem::path& folder);

// One member of a crafted zip.
struct ZipMember {
    std::string name;
    std::string content;
    std::uint32_t mode = 0100644;  // Unix mode, stored in the upper 16 bits of the external attributes

    static ZipMember file(std::string name, std::string content, std::uint32_t mode = 0100644);
    static ZipMember folder(std::string name);
    static ZipMember link(std::string name, std::string target);
};

// The zip's bytes; names are stored exactly as given.
std::string make_zip(const std::vector<ZipMember>& members);
void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members);

// An Ed25519 key pair made for one test.
class KeyPair {
public:
    KeyPair();
    ~KeyPair();
    KeyPair(const KeyPair&) = delete;
    KeyPair& operator=(const KeyPair&) = delete;

    std::string public_pem() const;
    std::string private_pem() const;
    // Base64 of the signature over the bytes.
    std::string sign(const std::string& bytes) const;
    // Base64 of the signature over the release statement of an archive's
    // bytes and the record's members, as scripts/sign-release makes it.
    std::string sign_release(const std::string& archive_bytes, const std::string& version,
                             const std::string& release_type = "minor",
                             const std::string& updater_version = "0.0.0") const;

private:
    void* key_;
};

// A plain-http server on 127.0.0.1 with its own port, for archives and release records.
class LoopbackServer {
public:
    struct Response {
        int status = 200;
        std::string body;
        std::string content_type = "application/octet-stream";
        std::string location;        // a redirect
        bool chunked = false;        // no Content-Length
        std::size_t cut_after = 0;   // > 0: the connection drops after this many bytes
        // The body stops for `pause` once `pause_at` of its bytes are sent.
        std::chrono::milliseconds pause{0};
        std::size_t pause_at = 0;

        static Response of(int status, std::string body)
        {
            Response r;
            r.status = status;
            r.body = std::move(body);
            return r;
        }
    };

    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    void on(const std::string& path, Response response);
    void on(const std::string& path, std::function<Response()> handler);
    int port() const { return port_; }
    std::string url(const std::string& path) const;
    int hits(const std::string& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

// Runs a program and waits for it; its exit status (-1 when it could not start).
int run(const std::vector<std::string>& command, std::string* output = nullptr,
        const std::map<std::string, std::string>& extra_environment = {});

// Connects to 127.0.0.1:port, sends the bytes and closes; false when nothing listens.
bool send_to_loopback(int port, const std::string& bytes);

// Polls until the condition holds or the time runs out.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                std::chrono::milliseconds step = std::chrono::milliseconds(50));

}  // namespace updater::test
