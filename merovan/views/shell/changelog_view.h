#pragma once

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "merovan/utils/base/json_utils.h"
#include "merovan/views/widgets/base_geometry_mixin.h"

class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace merovan {

class Session;
class TranslationsModel;

// The what's-new window of a newly installed release: a header, the
// highlighted features as cards, the other changes grouped by area, and a
// button that closes it. Its texts are fixed Spanish texts. UI thread only.
class ChangelogView : public QObject {
    Q_OBJECT
public:
    static constexpr int WIDTH = 900;
    static constexpr int HEIGHT = 800;
    static constexpr long long UNREADABLE_INDEX = 1000000000;

    struct Feature {
        long long index = 0;
        QString title;
        QString desc;
    };
    struct Update {
        QString feature;  // the area; empty for none
        QString desc;
    };

    // change_log: a list of ChangeLogItem (texts, or objects with description,
    // feature and index); anything else counts as an empty list.
    ChangelogView(QWidget* parent, Session& session, std::shared_ptr<TranslationsModel> translations,
                  QString new_version, const Json& change_log = Json::array(),
                  QString release_type = QStringLiteral("minor"));
    ~ChangelogView() override;

    // The highlighted features, ordered by index, and the general updates, in list order.
    std::pair<std::vector<Feature>, std::vector<Update>> _split_changelog() const;
    static std::pair<std::vector<Feature>, std::vector<Update>> split_changelog(const Json& change_log);

    void _init_fonts();
    void _build_ui();
    void _build_header(bool has_features);
    void _build_feature_cards(const std::vector<Feature>& features);
    void _build_general_updates(const std::vector<Update>& updates, bool has_features);
    void _build_footer_actions();

    Session& session;
    std::shared_ptr<TranslationsModel> translation_model;
    QString new_version;
    Json change_log;
    QString release_type;
    std::map<std::string, QFont> fonts;
    int current_row = 0;

    QPointer<QWidget> window;
    QPointer<QLabel> header_label;
    QPointer<QLabel> subheader_label;
    QPointer<QWidget> content;
    QPointer<QPushButton> start_button;

private:
    QGridLayout* content_grid_ = nullptr;

    // Its size and place (and the window icon).
    BaseGeometryMixin geometry_;
};

}  // namespace merovan
