# SPDX-License-Identifier: GPL-3.0-or-later
'''A python-dbusmock template of UDisks2's drives, for Kelvane's tests.

Parameters: {"drives": [{"id", "model", "serial", "wwn", "device", "kelvin", "updated_ago",
"smart": true, "ata": true}, ...]}. "updated_ago" (seconds) sets SmartUpdated; null means SMART
was never read (0). A drive with "ata": false has no Drive.Ata interface (an NVMe drive).
'''

import time

import dbus

from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
MAIN_IFACE = 'org.freedesktop.UDisks2.Manager'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

DRIVE = 'org.freedesktop.UDisks2.Drive'
ATA = 'org.freedesktop.UDisks2.Drive.Ata'
BLOCK = 'org.freedesktop.UDisks2.Block'


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, {'Version': dbus.String('2.9.4', variant_level=1)})
    for d in parameters.get('drives', []):
        path = '/org/freedesktop/UDisks2/drives/' + d['id']
        mock.AddObject(path, DRIVE, {
            'Model': dbus.String(d.get('model', ''), variant_level=1),
            'Vendor': dbus.String('', variant_level=1),
            'Serial': dbus.String(d.get('serial', ''), variant_level=1),
            'WWN': dbus.String(d.get('wwn', ''), variant_level=1),
            'Id': dbus.String(d['id'], variant_level=1),
            'Removable': dbus.Boolean(False, variant_level=1),
            'Size': dbus.UInt64(1000204886016, variant_level=1),
        }, [])
        drive = mockobject.objects[path]
        if d.get('ata', True):
            ago = d.get('updated_ago')
            drive.AddProperties(ATA, {
                'SmartSupported': dbus.Boolean(d.get('smart', True), variant_level=1),
                'SmartEnabled': dbus.Boolean(d.get('smart', True), variant_level=1),
                'SmartUpdated': dbus.UInt64(0 if ago is None else int(time.time()) - ago, variant_level=1),
                'SmartFailing': dbus.Boolean(False, variant_level=1),
                'SmartPowerOnSeconds': dbus.UInt64(3600, variant_level=1),
                'SmartTemperature': dbus.Double(d.get('kelvin', 0.0), variant_level=1),
                'SmartNumAttributesFailing': dbus.Int32(0, variant_level=1),
                'SmartSelftestStatus': dbus.String('success', variant_level=1),
                'PmSupported': dbus.Boolean(True, variant_level=1),
                'PmEnabled': dbus.Boolean(True, variant_level=1),
            })
            # Each of these would reach the disk (and wake it): the tests check none is called.
            drive.AddMethods(ATA, [
                ('SmartUpdate', 'a{sv}', '', ''),
                ('SmartGetAttributes', 'a{sv}', 'a(ysqiiixia{sv})', 'ret = []'),
                ('PmGetState', 'a{sv}', 'y', 'ret = 255'),
                ('PmWakeup', 'a{sv}', '', ''),
            ])
        device = d.get('device')
        if device:
            mock.AddObject('/org/freedesktop/UDisks2/block_devices/' + device, BLOCK, {
                'Device': dbus.ByteArray(('/dev/' + device).encode() + b'\0', variant_level=1),
                'PreferredDevice': dbus.ByteArray(('/dev/' + device).encode() + b'\0', variant_level=1),
                'Drive': dbus.ObjectPath(path, variant_level=1),
                'Size': dbus.UInt64(1000204886016, variant_level=1),
            }, [])
