# CMake generated Testfile for 
# Source directory: /work/main/hostlib/ifr
# Build directory: /work/main/build/hostlib/ifr
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
