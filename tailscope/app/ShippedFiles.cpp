// Language files come from the program's Qt resources (":/language/...").
#include "ShippedFiles.h"

#include <QFile>

#include "kova/replace_file.h"
#include "tailscope/LanguageCatalog.h"
#include "tailscope/ViewerSettings.h"

// The resources live in a static library: their registration must be pulled in by name.
static void initResources() {
    Q_INIT_RESOURCE(tailscope);
}

namespace tailscope {

void writeShippedFilesWhenMissing(const std::filesystem::path& folder) {
    initResources();
    const std::filesystem::path languages = folder / "Language" / "TAILSCOPE";
    std::error_code ec;
    std::filesystem::create_directories(languages, ec);
    for (const char* name : {kEnglishFileName, kChineseFileName}) {
        const std::filesystem::path target = languages / name;
        if (std::filesystem::exists(target, ec)) continue;
        QFile resource(QString(":/language/") + QString::fromUtf8(name));
        if (!resource.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = resource.readAll();
        kova::fs::replaceFileContents(target, std::string_view(bytes.constData(), bytes.size()));
    }
    ViewerSettings(folder / "TAILSCOPE.ini").writeDefaultsWhenMissing();
}

}  // namespace tailscope
