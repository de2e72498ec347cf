#include "merovan/views/widgets/desktop_browser.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace merovan {

bool DesktopBrowser::open_url(const std::string& url)
{
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

}  // namespace merovan
