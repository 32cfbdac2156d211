#include "fl_catalog/catalog.hpp"

namespace fl_catalog {

tl::expected<std::unique_ptr<Catalog>, CatalogError> open_sqlite_catalog(const std::string& path, OpenMode mode);
tl::expected<std::unique_ptr<Catalog>, CatalogError> open_postgres_catalog(const std::string& location, OpenMode mode);

tl::expected<std::unique_ptr<Catalog>, CatalogError> open_catalog(const std::string& location, OpenMode mode) {
  if (location.empty()) {
    return tl::unexpected(CatalogError{CatalogErrorKind::Unreachable,
                                       "no place for the catalogue: HOME is not set (use --catalog FILE)"});
  }
  if (is_postgres_location(location)) return open_postgres_catalog(location, mode);
  return open_sqlite_catalog(location, mode);
}

}  // namespace fl_catalog
