/*
 * Looks up the updater's window texts by key in a fixed table of Spanish and English pairs.
 * UpdaterTexts::t() finds the key, then picks the half of the pair that the language calls for.
 * Neither an unknown key nor an unknown language is an error; both still give the caller a text.
 */
#include "updater_texts.h"

#include <map>
#include <utility>

namespace updater {

namespace {

using Table = std::map<std::string, std::pair<const char*, const char*>>;

// In each pair the Spanish text comes first and the English second. t() relies on that position
// alone, so a swapped pair would compile and show the wrong language.
const Table& table()
{
    // Built on the first call and only read afterwards. C++ guards the initialisation of a local
    // static, so lookups from several threads need no lock.
    static const Table texts = {
        {"title", {"Actualizador Merovan", "Merovan Updater"}},
        {"connecting", {"Conectando de forma segura...", "Connecting securely..."}},
        {"preparing", {"Preparando mejoras para tu sistema...", "Preparing system improvements..."}},
        {"downloading", {"Descargando mejoras...", "Downloading improvements..."}},
        {"closing", {"Cerrando Merovan de forma segura...", "Closing Merovan securely..."}},
        {"dev_mode", {"Modo Desarrollo: Sincronizando entorno...", "Development Mode: Synchronizing environment..."}},
        {"installing",
         {"Instalando mejoras... (Tus datos están seguros)", "Installing improvements... (Your data is safe)"}},
        {"extracting", {"Extrayendo...", "Extracting..."}},
        {"done",
         {"¡Actualización completada! Merovan se ha actualizado a la última versión.",
          "Update completed! Merovan has been upgraded to the latest version."}},
        {"up_to_date",
         {"Merovan está actualizado y listo. Presiona Cerrar para regresar.",
          "Merovan is up to date and ready. Press Close to return."}},
        {"cancelled", {"Actualización cancelada por el usuario.", "Update cancelled by user."}},
        {"close_btn", {"Cerrar y abrir Merovan", "Close and open Merovan"}},
        {"close_btn_err", {"Cerrar", "Close"}},
        {"opening_merovan", {"Abriendo Merovan...", "Opening Merovan..."}},
        {"error", {"Error", "Error"}},
        {"error_dl", {"Error al descargar el paquete de actualización.", "Error downloading the update package."}},
        {"error_inst",
         {"Error de instalación. Se ha revertido a la versión anterior de forma segura.",
          "Installation error. Rolled back to previous version safely."}},
        {"error_payload",
         {"El paquete de actualización es incompatible o está incompleto.",
          "The update package is incompatible or incomplete."}},
        {"error_integrity", {"Error de integridad de datos.", "Data integrity error."}},
        {"error_invalid", {"Actualización inválida.", "Invalid update."}},
        {"error_unexpected",
         {"Ocurrió un error inesperado al verificar las actualizaciones.",
          "An unexpected error occurred while checking for updates."}},
        {"error_unauthorized",
         {"Este actualizador solo puede ser ejecutado de forma segura a través de Merovan.",
          "This updater can only be executed securely via Merovan."}},
    };
    return texts;
}

}  // namespace

QString UpdaterTexts::t(const std::string& lang, const std::string& key)
{
    const auto it = table().find(key);
    // Handing back the key makes a misspelt one visible on screen rather than ending the run.
    if (it == table().end())
        return QString::fromStdString(key);
    // Only the exact code "en" selects English; "EN" or "en_US" gives Spanish. The literals must
    // reach fromUtf8() as UTF-8 bytes, or accented letters such as the one in "están" come out
    // garbled.
    return QString::fromUtf8(lang == "en" ? it->second.second : it->second.first);
}

}  // namespace updater
