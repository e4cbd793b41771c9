#pragma once
// The resource ids of the model: the images of the tree's image list, by index. Qt-free.

// The tree images, in the order of the image list.
enum TreeImage : int {
  kImageInternet = 0,
  kImageRoleDomain = 1,
  kImageVpnDevice = 3,
  kImageVpnDeviceModified = 4,
  kImageManager = 5,
  kImageSubnet = 6,
  kImageSystem = 7,
  kImageSupervisor = 8,
  kImageClientGroup = 9,
  kImageClientRange = 10,
  kImageTunnel = 11,
  kImageChannelA = 12,
  kImageChannelB = 13,
  kImageAnySystem = 14,
  kImageVpnDeviceUninstalled = 22,
  kImageSubManager = 24,
  kImageTransparentRoleDomain = 25,
  kImageVpnDeviceTransparent = 27,
  kImageClient = 28,  // + 1 black-listed, + 2 without a generated configuration
  kImageClientBlackListed = 29,
  kImageClientNotGenerated = 30,
  kImageClientBlackListedNotGenerated = 31,
  kImageForward = 42,
  kImageCentralizedDomain = 44,  // + 1 not centralized, + 2 with transparent devices
  kImageDomain = 45,
  kImageCentralizedTransparentDomain = 46,
  kImageTransparentDomain = 47,
  kImageYrt = 48,
};
