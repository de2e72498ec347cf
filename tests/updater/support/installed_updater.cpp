/*
 * Installs the real updater binary in a temporary folder, runs it as a child process and reports
 * what it left behind. The constructor looks for a path whose loopback port is free, then lays out
 * the program, a script in Merovan's place and files beside the installation. A test has
 * signed_release serve and sign an archive, passes the record to a run, and compares the tree, the
 * starts and the leftover files. Runs and the destructor wait for the swap script as well, because
 * it can outlive the updater.
 */
#include "installed_updater.h"

#include <QCoreApplication>
#include <QByteArray>
#include <QProcessEnvironment>

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "single_instance_controller.h"

namespace updater::test {

namespace fs = std::filesystem;

namespace {

// Whether the updater could take the loopback port now, so two runs beside
// each other do not take each other for a running copy; bound as the updater
// binds it (connections in TIME_WAIT on it do not count).
bool port_free(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int reuse = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // The probe gives the port back at once, so the answer holds for that moment only. If no
    // socket could be made, bind fails too and the port counts as taken.
    const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Each start appends one line to the file named by the variable, which merovan_starts counts.
// Callers add a shell comment after it, so installed and released scripts differ in content but
// behave alike.
const char* STAND_IN = "#!/bin/sh\necho start >> \"$MEROVAN_TEST_STARTS\"\n";

std::string mode_text(fs::perms perms)
{
    // The mask leaves twelve bits, at most four octal digits, so the text fits the buffer. Mode
    // 0755 gives "0755", and with the setuid bit "4755".
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(perms) & 07777u);
    return text;
}

// Small files as they are; larger ones (the updater itself) by their
// SHA-256 digest, so a failed comparison stays readable.
std::string content_text(const std::string& content)
{
    // Exactly 4096 bytes is still returned as it is.
    if (content.size() <= 4096)
        return content;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr);
    return std::to_string(content.size()) + " bytes, SHA-256 " +
           QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex().toStdString();
}

}  // namespace

InstalledUpdater::InstalledUpdater(const std::string& prefix_name)
{
    // The port follows from the path of bin, so another folder usually means another port. The new
    // folder is made before the assignment releases the old one, so the two paths differ. If all
    // fifty ports are taken the last folder is kept, and run waits for its port.
    for (int attempt = 0; attempt < 50; ++attempt) {
        folder_ = std::make_unique<TempFolder>();
        root_ = folder_->path();
        prefix_ = root_ / prefix_name;
        bin_ = prefix_ / "bin";
        if (port_free(SingleInstanceController::port_for((bin_ / "updater").string())))
            break;
    }
    home_ = root_ / "home";
    fs::create_directories(bin_);
    fs::copy_file(UPDATER_BINARY, bin_ / "updater");
    // The public half of key_, the same pair that signed_release signs with.
    write_file(bin_ / "release_public_key.pem", key_.public_pem());
    write_file(bin_ / "Merovan", std::string(STAND_IN) + "# installed\n");
    // Without the execute bit the script could not be started and no start would be counted. The
    // exact mode also shows up in snapshot.
    fs::permissions(bin_ / "Merovan", fs::perms(0755), fs::perm_options::replace);
    write_file(bin_ / "assets" / "logo.png", "installed logo");
    write_file(prefix_ / "share" / "merovan" / "packaged", "test\n");
    // Beside the installation: what no release may reach.
    write_file(root_ / "victim", "not the release's");
    write_file(root_ / "victim_folder" / "keep.txt", "not the release's either");
    // data() builds on home_, so home_ must be set before this.
    write_file(data() / "version.json", std::string("{\"version\": \"") + INSTALLED_VERSION + "\"}");
}

InstalledUpdater::~InstalledUpdater()
{
    // A swap that is still running would write into the folder being removed.
    wait_for_swap(std::chrono::seconds(30));
}

fs::path InstalledUpdater::data() const
{
    // Has to match the folder the updater itself picks when HOME is home_. Otherwise the log and
    // swap checks would look in a place the updater never writes to.
    return home_ / ".local" / "share" / "merovan" / "DATA";
}

std::string InstalledUpdater::minor_archive(const std::string& text)
{
    // 0100755 is the Unix mode of a regular file with permissions 0755, so the unpacked script can
    // be started.
    return make_zip({ZipMember::file("Merovan", std::string(STAND_IN) + "# release " + text + "\n", 0100755)});
}

nlohmann::ordered_json InstalledUpdater::signed_release(const std::string& archive, const std::string& version,
                                                        const std::string& release_type,
                                                        const std::string& updater_version, const std::string& path)
{
    // The signature is made from the archive, the version, the release type and the updater
    // version. A test that changes one of these in the returned record, or serves other bytes at
    // the path, gets a release that no longer matches its signature.
    server_.on(path, LoopbackServer::Response::of(200, archive));
    return nlohmann::ordered_json{{"release_id", 7},
                                  {"version", version},
                                  {"updater_version", updater_version},
                                  {"release_type", release_type},
                                  {"assets_mode", "patch"},
                                  {"executable_url", server_.url(path)},
                                  {"change_log", {"Mejoras"}},
                                  {"release_signature", key_.sign_release(archive, version, release_type, updater_version)}};
}

std::unique_ptr<QProcess> InstalledUpdater::start(const std::optional<std::string>& payload,
                                                  std::map<std::string, std::string> environment)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Settings inherited from the shell that runs the tests must not steer the updater. keys()
    // returns its own list, so removing entries does not disturb the loop.
    for (const QString& name : env.keys())
        if (name.startsWith("MEROVAN_"))
            env.remove(name);
    env.insert("HOME", QString::fromStdString(home_.string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("MEROVAN_LANG", "en");
    env.insert("MEROVAN_MANUAL_UPDATE", "1");
    // This test: alive, but not the installed Merovan, so the updater neither waits for it nor ends it.
    env.insert("MEROVAN_PARENT_PID", QString::number(QCoreApplication::applicationPid()));
    env.insert("MEROVAN_TEST_STARTS", QString::fromStdString((home_ / "merovan-starts").string()));
    if (payload)
        env.insert("MEROVAN_UPDATE_PAYLOAD", QString::fromStdString(*payload));
    // Applied last, so a test can override every value set above, the parent process id and the
    // payload included.
    for (const auto& [name, value] : environment)
        env.insert(QString::fromStdString(name), QString::fromStdString(value));

    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->setWorkingDirectory(QString::fromStdString(home_.string()));
    process->setProgram(QString::fromStdString((bin_ / "updater").string()));
    // Standard error goes into the same stream, so Run::output holds both.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start();
    if (!process->waitForStarted(10000))
        throw std::runtime_error("the updater does not start");
    return process;
}

InstalledUpdater::Run InstalledUpdater::run(const std::optional<std::string>& payload,
                                            std::map<std::string, std::string> environment)
{
    const fs::path log = data().parent_path() / "updater.log";
    // The log is shared by all runs of this installation, so its length now marks where this run's
    // part begins. This relies on the log only growing: substr throws if it has become shorter.
    const std::size_t before = read_file(log).size();
    // The port was free when the installation was made, but it lies in the
    // system's ephemeral range: another socket (this test's server among
    // them) can hold it for a moment since, and the run would end at once as
    // a second copy. It starts once the port is free again.
    const int port = SingleInstanceController::port_for((bin_ / "updater").string());
    (void)eventually([&] { return port_free(port); }, std::chrono::seconds(30), std::chrono::milliseconds(20));
    std::unique_ptr<QProcess> process = start(payload, std::move(environment));
    Run result;
    // The status stays -1 when the updater crashes or does not end within two minutes. A swap that
    // does not end in time replaces whatever was there with -2, even an exit code of 0.
    if (process->waitForFinished(120000) && process->exitStatus() == QProcess::NormalExit)
        result.status = process->exitCode();
    result.output = process->readAll().toStdString();
    if (!wait_for_swap())
        result.status = -2;
    // Read only after the swap wait, so lines added up to then are included.
    result.log = read_file(log).substr(before);
    return result;
}

bool InstalledUpdater::wait_for_swap(std::chrono::seconds limit) const
{
    // The swap counts as over when both its script and its pid file are gone, so without a swap
    // the first look already gives true. Call it once the updater has ended: earlier the files may
    // not exist yet, and the answer would be a premature true. An error from exists also counts as
    // gone.
    return eventually(
        [&] {
            std::error_code ec;
            return !fs::exists(cache() / "update_swap.sh", ec) && !fs::exists(cache() / "update_swap.pid", ec);
        },
        limit, std::chrono::milliseconds(100));
}

std::map<std::string, std::string> InstalledUpdater::snapshot() const
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string relative = it->path().lexically_relative(root_).generic_string();
        // The home folder changes with every run through the log, cache and start notes, so it is
        // left out. Recursion must be switched off before the loop advances, or its contents would
        // still be visited.
        if (it->path() == home_) {
            it.disable_recursion_pending();
            continue;
        }
        // The status of the entry itself, not of a link's target: a link to a folder must be
        // recorded as a link, and a dangling one must not fail.
        const fs::file_status status = fs::symlink_status(it->path());
        if (fs::is_symlink(status))
            out[relative] = "link -> " + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(status))
            out[relative] = "folder " + mode_text(status.permissions());
        else
            out[relative] = "file " + mode_text(status.permissions()) + " " + content_text(read_file(it->path()));
    }
    return out;
}

int InstalledUpdater::merovan_starts() const
{
    const std::string starts = read_file(home_ / "merovan-starts");
    // One newline per start: "start\nstart\n" gives 2.
    return static_cast<int>(std::count(starts.begin(), starts.end(), '\n'));
}

std::vector<std::string> InstalledUpdater::working_files() const
{
    std::vector<std::string> out;
    // tree lists paths relative to the cache, such as "a/" and "a/f", so a leftover staging folder
    // appears together with everything in it. Other cache files are ignored.
    for (const std::string& name : tree(cache()))
        if (name.starts_with("update_") || name.starts_with("staged_update"))
            out.push_back(name);
    return out;
}

std::string InstalledUpdater::version_file() const
{
    // The raw text, not parsed, so a test can tell whether the file is unchanged to the byte.
    return read_file(data() / "version.json");
}

}  // namespace updater::test
