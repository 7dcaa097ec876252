# CMake generated Testfile for 
# Source directory: /work/main/hw
# Build directory: /work/main/build/hw
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
