// Every text the vector maps send to the page, in one place.
#pragma once

namespace ovd::vector_maps::text {

// Map files and the maps folder
inline constexpr const char* kNoMapsDir = "Папка Documents/Orvanta недоступна";
inline constexpr const char* kBadMapId = "Неверный id карты";
inline constexpr const char* kMapDownloading = "Карта сейчас скачивается — сначала остановите загрузку";
inline constexpr const char* kCacheUnavailable = "кэш карт недоступен";
inline constexpr const char* kNotOpening = "файл не открывается";
inline constexpr const char* kNotVector = "это не векторная карта";
// A map file whose reading failed (the row's error, a tile read's refusal):
// the first text, then why.
inline constexpr const char* kNotReadable = "файл не читается: ";
inline constexpr const char* kQueryTooSlow = "запрос к нему не закончился вовремя и прерван";

// Downloads
inline constexpr const char* kCancelled = "Загрузка остановлена";
inline constexpr const char* kServerChanged = "Карта на сервере только что обновилась — запустите загрузку ещё раз";
inline constexpr const char* kChecksum = "Контрольная сумма не совпала — файл повреждён, он не подключён";
inline constexpr const char* kAlreadyDownloading = "Эта карта уже скачивается";
inline constexpr const char* kNotInCatalog = "Карты нет в каталоге";
inline constexpr const char* kWrongPiece = "сервер прислал не тот кусок файла";

// Tiles
inline constexpr const char* kNoFile = "нет файла";

}  // namespace ovd::vector_maps::text
