// Every text the updater answers with, in one place. The install texts are
// the ones the update screen shows the user; the page tells a cancelled
// password prompt apart by its first words "Обновление отменено".
#pragma once
#include <string>

namespace ovd::updater::texts {

inline constexpr const char* kManualOnly = "Автоустановка недоступна для этой установки. Скачайте обновление вручную: ";
inline constexpr const char* kNotDeb = "Скачанный файл не является пакетом .deb, установка прервана.";
inline constexpr const char* kPrepareFailed = "Не удалось подготовить пакет обновления: ";
inline constexpr const char* kNoPkexec =
    "В системе нет pkexec (polkit), автоустановка .deb невозможна. Скачайте обновление вручную: ";
inline constexpr const char* kCancelled =
    "Обновление отменено: окно пароля администратора закрыто, пакет не установлен.";
inline constexpr const char* kNotAuthorised =
    "Не удалось получить права администратора, пакет не установлен. Скачайте обновление вручную: ";
inline constexpr const char* kDpkgFailedHead = "dpkg не смог установить пакет (код ";
inline constexpr const char* kDpkgFailedTail = "). Скачайте обновление вручную: ";
inline constexpr const char* kDownloadStatus = "Download request failed with status: ";

// The updater's own texts.
inline constexpr const char* kNoPubkey = "Ключ проверки обновлений не задан в этой сборке";
inline constexpr const char* kBadPubkey = "Ключ проверки обновлений в настройках программы повреждён";
inline constexpr const char* kNoEndpoint = "Адрес сервера обновлений не задан";
inline constexpr const char* kEndpointNotHttps = "Адрес сервера обновлений должен начинаться с https://: ";
inline constexpr const char* kManifestStatus = "Сервер обновлений ответил ошибкой: ";
inline constexpr const char* kManifestNetwork = "Сервер обновлений недоступен: ";
inline constexpr const char* kManifestBad = "Ответ сервера обновлений не читается: ";
inline constexpr const char* kNoPlatform = "В описании обновления нет пакета для этой системы (";
inline constexpr const char* kPackageUrlNotHttps = "Адрес пакета обновления должен начинаться с https://";
inline constexpr const char* kDownloadNetwork = "Не удалось скачать обновление: ";
inline constexpr const char* kDownloadTooLarge = "Пакет обновления больше объявленного размера, загрузка прервана";
inline constexpr const char* kDownloadShort = "Пакет обновления скачан не полностью";
inline constexpr const char* kDownloadStalled = "Загрузка обновления прервана: ";
inline constexpr const char* kPackageOtherHost =
    "Сервер обновлений перенаправил загрузку пакета на другой сервер, загрузка прервана";
inline constexpr const char* kBusy = "Обновление уже устанавливается, дождитесь окончания.";
inline constexpr const char* kMissingResource = "Обновление с идентификатором ";
inline constexpr const char* kMissingResourceTail = " не найдено: проверьте обновления заново";

inline constexpr const char* kSigMalformed = "Подпись пакета обновления повреждена";
inline constexpr const char* kSigLegacy = "Подпись пакета обновления в устаревшем формате, такой пакет не принимается";
inline constexpr const char* kSigOtherKey = "Пакет обновления подписан другим ключом, установка прервана";
inline constexpr const char* kSigMismatch = "Подпись не совпадает с пакетом обновления: файл изменён или повреждён";
inline constexpr const char* kSigComment = "Доверенный комментарий подписи пакета обновления изменён";
inline constexpr const char* kSigNoVersion =
    "Подпись пакета обновления не называет его версию, установка прервана: ожидалась ";
inline constexpr const char* kSigOtherVersion = "Подпись пакета обновления выдана для другой версии: ";

inline constexpr const char* kDebUnreadable = "Не удалось прочитать описание пакета обновления: ";
inline constexpr const char* kDebOtherPackage = "Скачанный пакет не является пакетом этой программы: ";
inline constexpr const char* kDebVersionMismatch = "Версия скачанного пакета не совпадает с объявленной: ";
inline constexpr const char* kDebNotNewer = "Скачанный пакет не новее установленной версии: ";

inline constexpr const char* kNotAppImage = "Скачанный файл не является AppImage, установка прервана.";
inline constexpr const char* kAppImageFailed = "Не удалось заменить файл AppImage: ";

}  // namespace ovd::updater::texts
