#pragma once
// List boxes that show and edit port lists: each item shows a port's label and carries the port
// number as its item data. Every helper turns the list's redrawing off while it fills it.
#include <QListWidget>

#include "model/classlist.h"

namespace nbx::ui {
class DataExchange;
}

// Empties the list and adds every service of the services table as its label; the count.
int FillServicesListBox(QListWidget* list);
// Empties the list and adds each port of the port list as its label; the count.
int FillPortsListBox(QListWidget* list, const CPortList& ports);
// Empties both lists and distributes every service. which 1: the services in the first port list go
// to the first list, the others to the second; otherwise those in the second port list go to the
// second list, the others to the first. The number of services.
int SplitServicesListBoxes(QListWidget* first, QListWidget* second, int which, const CPortList& firstPorts,
                           const CPortList& secondPorts);
// Adds each selected source item whose text the target lacks (exact match), with its item data; the
// number added.
int CopySelectedItems(QListWidget* target, QListWidget* source);
// CopySelectedItems, then removes every selected item from the source; the number added.
int MoveSelectedItems(QListWidget* target, QListWidget* source);
// Removes the selected items; the number removed.
int DeleteSelectedItems(QListWidget* list);
// Saving: the port list's ports become the items' data in order (its flag is kept). Loading:
// FillPortsListBox.
void ExchangePortsListBox(nbx::ui::DataExchange& dx, int id, CPortList& ports);
