/*
 * Runs a Dovecot server as a child process for the mail tests. Construction calls start, which
 * picks the ports, writes users, maildirs and configuration into the temporary folder, forks, and
 * returns once the ports answer; destruction kills the process group. deliver and flags do not
 * speak IMAP: they work on the maildir files in that same folder, which mailbox_folder locates for
 * them. The layout it builds must therefore agree with the mail_location and home settings in the
 * written configuration.
 */
#include "tests/mail/dovecot_server.h"

#include <arpa/inet.h>
#include <grp.h>
#include <sched.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace merovan::test {

namespace fs = std::filesystem;

// Binds a socket to port 0, which makes the kernel choose a port, and reads the choice back with
// getsockname. The socket is closed before returning so that the server can bind the port itself.
int free_loopback_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The joined condition also fails when socket itself did, and then there is no descriptor
        // to close.
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("no free port");
    }
    const int port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

namespace {

// A completed connect means that something listens on the port; nothing is sent or read.
bool port_answers(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// The iterator visits what lies below the root but not the root itself, which is why that one is
// changed separately.
void chown_tree(const fs::path& root, uid_t uid, gid_t gid)
{
    ::chown(root.c_str(), uid, gid);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        ::chown(entry.path().c_str(), uid, gid);
}

// A maildir is a folder with these three subfolders. Missing parents are created as well, and
// folders that exist already are accepted.
void make_maildir(const fs::path& folder)
{
    for (const char* sub : {"cur", "new", "tmp"})
        fs::create_directories(folder / sub);
}

}  // namespace

DovecotServer::DovecotServer() : DovecotServer(Options{}) {}

DovecotServer::DovecotServer(Options options) : options_(std::move(options))
{
    start();
}

// The negative pid addresses the group that the child founded with setpgid, and waitpid then
// collects the master so that no zombie stays. Without the guard a pid_ of -1 would turn into a
// signal to process 1.
DovecotServer::~DovecotServer()
{
    // Dovecot's own shutdown waits seconds for its helpers; the whole
    // process group (the master and every child) is ended at once instead.
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Follows the Maildir++ layout: INBOX is the Maildir folder itself and other mailboxes are dotted
// folders inside it, so Sent lies in home/<address>/Maildir/.Sent.
fs::path DovecotServer::mailbox_folder(const std::string& address, const std::string& mailbox) const
{
    const fs::path maildir = dir_.path() / "home" / address / "Maildir";
    return mailbox == "INBOX" ? maildir : maildir / ("." + mailbox);
}

void DovecotServer::start()
{
    // The server's processes run under accounts of their own, so they need to be able to enter the
    // temporary folder.
    const fs::path root = dir_.path();
    ::chmod(root.c_str(), 0755);
    const passwd* mail_user = ::getpwnam("dovecot");
    if (!mail_user)
        throw std::runtime_error("the dovecot user is missing (scripts/setup installs dovecot-imapd)");

    imap_port_ = free_loopback_port();
    imaps_port_ = free_loopback_port();
    // Each call gives its port back before returning, so the second may get the same number as the
    // first; it is drawn again until they differ.
    while (imaps_port_ == imap_port_)
        imaps_port_ = free_loopback_port();

    {
        std::ofstream users(root / "users");
        for (const User& user : options_.users)
            users << user.address << ":{PLAIN}" << user.password << "\n";
    }
    for (const User& user : options_.users) {
        make_maildir(mailbox_folder(user.address, "INBOX"));
        std::vector<std::string> boxes = options_.extra_mailboxes;
        boxes.push_back("Sent");
        for (const std::string& box : boxes) {
            make_maildir(mailbox_folder(user.address, box));
            // The empty maildirfolder file marks a Maildir++ subfolder; INBOX, being the root,
            // gets none.
            std::ofstream(mailbox_folder(user.address, box) / "maildirfolder");
        }
    }
    // With no users nothing has made this folder yet, and the iterator in chown_tree throws on a
    // missing one.
    fs::create_directories(root / "home");
    // Comes after all mailboxes are made, so that they all belong to the account the userdb entry
    // below names.
    chown_tree(root / "home", mail_user->pw_uid, mail_user->pw_gid);

    std::ofstream conf(root / "dovecot.conf");
    // The run folder, state folder, log and instance name are this server's own, so several can
    // run side by side. first_valid_uid is lowered because Dovecot refuses mail users below it,
    // and the dovecot account is a system user. A failure delay of 0 lets refused sign-ins answer
    // at once.
    conf << "base_dir = " << (root / "run").string() << "\n"
         << "state_dir = " << (root / "state").string() << "\n"
         << "log_path = " << (root / "dovecot.log").string() << "\n"
         << "instance_name = merovan-test-" << imap_port_ << "\n"
         << "protocols = imap\n"
         << "listen = 127.0.0.1\n"
         << "disable_plaintext_auth = no\n"
         << "auth_failure_delay = 0\n"
         << "auth_mechanisms = plain login" << (options_.introspection_url.empty() ? "" : " xoauth2") << "\n"
         << "first_valid_uid = 100\n"
         << "default_internal_user = dovecot\n"
         << "default_login_user = dovenull\n"
         << "mail_location = maildir:~/Maildir\n"
         << "namespace inbox {\n  inbox = yes\n  separator = /\n"
         << "  mailbox Sent {\n    special_use = \\Sent\n  }\n}\n"
         << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
         << (root / "users").string() << "\n}\n";
    // This passdb is limited to xoauth2, so password sign-ins are checked against the users file
    // alone. The mechanism is offered above under the same condition.
    if (!options_.introspection_url.empty()) {
        {
            std::ofstream oauth(root / "oauth2.conf.ext");
            oauth << "introspection_mode = post\n"
                  << "introspection_url = " << options_.introspection_url << "\n"
                  << "username_attribute = username\n"
                  << "active_attribute = active\n"
                  << "active_value = true\n";
        }
        conf << "passdb {\n  driver = oauth2\n  mechanisms = xoauth2\n  args = " << (root / "oauth2.conf.ext").string()
             << "\n}\n";
    }
    conf << "userdb {\n  driver = static\n  args = uid=dovecot gid=dovecot home=" << (root / "home").string()
         << "/%u\n}\n";
    // The < before a path tells Dovecot to take the setting's value from that file.
    if (options_.tls) {
        conf << "ssl = yes\n"
             << "ssl_cert = <" << certificate_.certificate_path().string() << "\n"
             << "ssl_key = <" << certificate_.key_path().string() << "\n";
    } else {
        conf << "ssl = no\n";
    }
    // Port 0 switches the implicit TLS listener off when the test asks for no TLS.
    conf << "service imap-login {\n  inet_listener imap {\n    port = " << imap_port_ << "\n  }\n"
         << "  inet_listener imaps {\n    port = " << (options_.tls ? imaps_port_ : 0) << "\n    ssl = yes\n  }\n}\n";
    // Closed by hand because the stream is still in scope at the fork, and the child must find the
    // whole configuration on disk.
    conf.close();

    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        // The server may run on every processor, whatever the caller was pinned to.
        cpu_set_t all;
        CPU_ZERO(&all);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            CPU_SET(cpu, &all);
        ::sched_setaffinity(0, sizeof all, &all);
        // Its own log is the log file: it must not hold the caller's output open.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // -F keeps Dovecot in the foreground, so pid_ stays the master's, as the wait loop and the
        // destructor need. execl returns only on failure; _exit then ends the child without
        // running the test program's exit handlers, and the parent sees an early end.
        const std::string config = (root / "dovecot.conf").string();
        ::execl("/usr/sbin/dovecot", "dovecot", "-F", "-c", config.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid_ < 0)
        throw std::runtime_error("cannot start dovecot");
    // A loaded machine may take long to start it: the limit only guards against a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // WNOHANG makes this a check without waiting. A child that has ended is collected here, so
        // pid_ is reset and the server's log goes into the error.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("dovecot ended at start: " + log());
        }
        // With TLS both listeners must answer, since a test may connect to either one first.
        if (port_answers(imap_port_) && (!options_.tls || port_answers(imaps_port_)))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("dovecot did not start listening: " + log());
}

// Writes the message under tmp, sets its owner and time, and then renames it into cur, so the
// server cannot see a half-written message there.
std::string DovecotServer::deliver(const std::string& address, const std::string& mailbox, const std::string& raw,
                                   std::int64_t received_epoch_seconds)
{
    const fs::path folder = mailbox_folder(address, mailbox);
    const unsigned n = ++delivered_;
    // The counter keeps names apart: the first message is 1700000001.M1P<pid>.merovan,S=<size>:2,
    // and having no letters after ":2," means it is unread.
    const std::string name = std::to_string(1700000000 + n) + ".M" + std::to_string(n) + "P" +
                             std::to_string(::getpid()) + ".merovan,S=" + std::to_string(raw.size()) + ":2,";
    const fs::path temporary = folder / "tmp" / name;
    {
        std::ofstream out(temporary, std::ios::binary);
        out << raw;
    }
    const passwd* mail_user = ::getpwnam("dovecot");
    ::chown(temporary.c_str(), mail_user->pw_uid, mail_user->pw_gid);
    // Dovecot takes a maildir message's internal date from the file's modification time, the
    // second entry; the access time gets the same value.
    const timespec times[2] = {{static_cast<time_t>(received_epoch_seconds), 0},
                               {static_cast<time_t>(received_epoch_seconds), 0}};
    ::utimensat(AT_FDCWD, temporary.c_str(), times, 0);
    fs::rename(temporary, folder / "cur" / name);
    return name;
}

// Reads the flags from the file names, where the server keeps them as letters after ":2,". A name
// ending in ":2,S" gives "S", and one without that part gives an empty string.
std::vector<std::string> DovecotServer::flags(const std::string& address, const std::string& mailbox) const
{
    std::vector<std::string> out;
    for (const char* sub : {"cur", "new"}) {
        const fs::path folder = mailbox_folder(address, mailbox) / sub;
        if (!fs::exists(folder))
            continue;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            const std::size_t info = name.find(":2,");
            out.push_back(info == std::string::npos ? std::string() : name.substr(info + 3));
        }
    }
    return out;
}

std::string DovecotServer::log() const
{
    return read_file(dir_.path() / "dovecot.log");
}

}  // namespace merovan::test
