#include "install-engine/embedded_launcher.h"

#include "install-engine/file_state.h"
#include "install-engine/installer_failure.h"
#include "install-engine/item_copy.h"
#include "install-engine/replacement.h"
#include "install-engine/undo.h"
#include "platform/property_list.h"
#include "platform/unicode_text.h"

namespace engine::EmbeddedLauncher {

namespace {

namespace fs = std::filesystem;

// The instance identifier of the embedded bundle, after checking that its property list is one of
// ours. Nothing is written before this has passed.
std::string embeddedInstance(const fs::path& bundle) {
    platform::PropertyList list = platform::PropertyList::read(bundle / "Contents" / "Info.plist");
    std::optional<std::string> instance = list.string("QuillmereInstanceID");
    std::optional<std::string> executable = list.string("CFBundleExecutable");
    if (!instance || !executable || !platform::canonicallyEqual(*executable, "Kelvane")) {
        throw InstallerFailure("내장된 바로가기 앱의 설정이 올바르지 않습니다.");
    }
    return *instance;
}

}  // namespace

void install(const ProductConfiguration& configuration, const fs::path& resources, const fs::path& applications,
             const std::function<void(const std::string&)>& warning) {
    configuration.validate();
    if (!configuration.launcherBundleName) {
        return;
    }

    fs::path folder = resources.has_filename() ? resources : resources.parent_path();
    fs::path embedded = folder.parent_path() / "Helpers" / "Kelvane.app";
    FileState::rejectLink(embedded);
    std::string instance = embeddedInstance(embedded);
    if (!configuration.instanceId || !platform::canonicallyEqual(*configuration.instanceId, instance)) {
        warning("실행 인스턴스가 제품 설정과 달라 내장 바로가기 설치를 건너뜁니다.");
        return;
    }

    Replacement replacement(applications / *configuration.launcherBundleName, warning);
    replacement.recover();
    // A partial copy stays at the staging sibling; the next recover() removes it.
    copyItem(embedded, replacement.staging());
    replacement.activate();
    withUndo([&] { replacement.commit(); }, [&] { replacement.rollback(); }, "바로가기 교체 실패: ", "; 복원 실패: ");
}

}  // namespace engine::EmbeddedLauncher
