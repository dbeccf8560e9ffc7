# Read by cpack for each run: QOR_PACKAGE_VERSION in its environment raises the package version
# (an upgrade made from the same build).
if(DEFINED ENV{QOR_PACKAGE_VERSION} AND NOT "$ENV{QOR_PACKAGE_VERSION}" STREQUAL "")
  set(CPACK_PACKAGE_VERSION "$ENV{QOR_PACKAGE_VERSION}")
  set(CPACK_DEBIAN_PACKAGE_VERSION "$ENV{QOR_PACKAGE_VERSION}")
endif()
