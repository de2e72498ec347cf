#include <QApplication>
#include <QLabel>

#include "merovan/utils/http_client.h"
#include "merovan/utils/log_manager.h"

int main(int argc, char** argv)
{
    // The log is configured before any other part of the program runs.
    merovan::LogManager::configure(merovan::LogManager::log_folder());
    merovan::HttpClient::global_init();
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Merovan: the main window is not built yet."));
    label.setWindowTitle(QStringLiteral("Merovan"));
    label.setMargin(40);
    label.show();
    const int status = app.exec();
    merovan::LogManager::shutdown();
    return status;
}
