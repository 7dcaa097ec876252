# Sources of the check application, by target. The common part is plain
# code over the EFI tables and builds both into OvmfCheckApp.efi and into
# the host checks (tests/ovmf_host); the UEFI part is the image's own.
set(OVMF_CHECK_DIR ${CMAKE_CURRENT_LIST_DIR})
set(OVMF_CHECK_COMMON_SOURCES
  ${OVMF_CHECK_DIR}/Run.cpp
  ${OVMF_CHECK_DIR}/Console.cpp
  ${OVMF_CHECK_DIR}/Support.cpp
  ${OVMF_CHECK_DIR}/Ifr.cpp
  ${OVMF_CHECK_DIR}/FormMap.cpp
  ${OVMF_CHECK_DIR}/ChecksHii.cpp
  ${OVMF_CHECK_DIR}/ChecksVariables.cpp
  ${OVMF_CHECK_DIR}/ChecksConfig.cpp
  ${OVMF_CHECK_DIR}/ChecksSysinfo.cpp
  ${OVMF_CHECK_DIR}/ChecksFirmwareApps.cpp)
set(OVMF_CHECK_UEFI_SOURCES
  ${OVMF_CHECK_DIR}/UefiMain.cpp
  ${OVMF_CHECK_DIR}/BootFiles.cpp
  ${OVMF_CHECK_DIR}/AppBasePool.cpp
  ${OVMF_CHECK_DIR}/BrowserWalk.cpp
  ${OVMF_CHECK_DIR}/CallbackRegistry.cpp)
# The checks that must pass, shared by the OVMF runs and the host checks.
set(OVMF_CHECK_EXPECTATIONS ${OVMF_CHECK_DIR}/expect.txt)
