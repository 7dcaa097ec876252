// Everything of the UEFI and PI definitions in one include.
#pragma once

#include "efi/UefiBase.h"
#include "efi/UefiSpec.h"
#include "efi/Protocols.h"
#include "efi/Hii.h"
#include "efi/Guids.h"
