# CMake generated Testfile for 
# Source directory: /work/main/efi
# Build directory: /work/main/build/efi
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
