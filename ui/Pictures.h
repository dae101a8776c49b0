#pragma once
// The window's decorative pictures, drawn rather than shipped.
#include <QIcon>
#include <QPixmap>

#include <initializer_list>

#include <string_view>

namespace pictures {

enum class Group { PCI, Sensor, Progress, Temperature, Fan, Voltage };

QPixmap Left_Strip(int width, int height);  // Image9
QPixmap Group_Icon(Group group);            // 48 x 48
QPixmap Sensor_Icon(std::string_view chip_name);  // the Sensor group's, marked for the chip found
QPixmap Image_List(int index);              // ImageList1: 16 x 16, 0..5
// The window icon at `sizes`, added to `icon` (the sizes it has already).
QIcon Window_Icon(std::initializer_list<int> sizes, QIcon icon = {});

}  // namespace pictures
