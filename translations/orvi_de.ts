<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>CustomerText</name>
    <message>
        <source>Check Current Firmware</source>
        <translation>Aktuelle Firmware prüfen</translation>
    </message>
    <message>
        <source>Prepare for Update</source>
        <translation>Update vorbereiten</translation>
    </message>
    <message>
        <source>Verify Update Mode</source>
        <translation>Update-Modus prüfen</translation>
    </message>
    <message>
        <source>Program Firmware</source>
        <translation>Firmware aufspielen</translation>
    </message>
    <message>
        <source>Reset Device</source>
        <translation>Gerät neu starten</translation>
    </message>
    <message>
        <source>Wait for Reboot</source>
        <translation>Auf Neustart warten</translation>
    </message>
    <message>
        <source>Confirm New Firmware</source>
        <translation>Neue Firmware bestätigen</translation>
    </message>
    <message>
        <source>⏳ Running</source>
        <translation>⏳ Läuft</translation>
    </message>
    <message>
        <source>✔  Pass</source>
        <translation>✔  Erledigt</translation>
    </message>
    <message>
        <source>✘  Fail</source>
        <translation>✘  Fehler</translation>
    </message>
    <message>
        <source>—  Skipped</source>
        <translation>—  Übersprungen</translation>
    </message>
    <message>
        <source>Running...</source>
        <translation>Wird ausgeführt&#xa0;…</translation>
    </message>
    <message>
        <source>Collecting diagnostic info...</source>
        <translation>Diagnosedaten werden gesammelt&#xa0;…</translation>
    </message>
    <message>
        <source>Enumerating installed drivers...</source>
        <translation>Installierte Treiber werden ermittelt&#xa0;…</translation>
    </message>
    <message>
        <source>Snapshotting running processes...</source>
        <translation>Laufende Programme werden erfasst&#xa0;…</translation>
    </message>
    <message>
        <source>Capturing failure diagnostics...</source>
        <translation>Fehlerdiagnose wird erfasst&#xa0;…</translation>
    </message>
    <message>
        <source>Checking current firmware version...</source>
        <translation>Aktuelle Firmware-Version wird geprüft&#xa0;…</translation>
    </message>
    <message>
        <source>Switching device into update mode...</source>
        <translation>Gerät wird in den Update-Modus versetzt&#xa0;…</translation>
    </message>
    <message>
        <source>Switching device into update mode... (this takes up to %1 seconds)</source>
        <translation>Gerät wird in den Update-Modus versetzt&#xa0;… (dauert bis zu %1&#xa0;Sekunden)</translation>
    </message>
    <message>
        <source>Switching device into update mode... %1s of %2s</source>
        <translation>Gerät wird in den Update-Modus versetzt&#xa0;… %1&#xa0;s von %2&#xa0;s</translation>
    </message>
    <message>
        <source>Installing USB driver (admin permission required)...</source>
        <translation>USB-Treiber wird installiert (Administratorrechte erforderlich)&#xa0;…</translation>
    </message>
    <message>
        <source>Programming firmware — please wait...</source>
        <translation>Firmware wird aufgespielt – bitte warten&#xa0;…</translation>
    </message>
    <message>
        <source>Resetting device...</source>
        <translation>Gerät wird neu gestartet&#xa0;…</translation>
    </message>
    <message>
        <source>Waiting for device to reboot...</source>
        <translation>Warten auf den Neustart des Geräts&#xa0;…</translation>
    </message>
    <message>
        <source>Waiting for device... %1s</source>
        <translation>Warten auf das Gerät&#xa0;… %1&#xa0;s</translation>
    </message>
    <message>
        <source>Verifying firmware version...</source>
        <translation>Firmware-Version wird geprüft&#xa0;…</translation>
    </message>
    <message>
        <source>Erase complete, programming...</source>
        <translation>Speicher gelöscht, Firmware wird geschrieben&#xa0;…</translation>
    </message>
    <message>
        <source>Erasing flash...</source>
        <translation>Speicher wird gelöscht&#xa0;…</translation>
    </message>
    <message>
        <source>Programming flash...</source>
        <translation>Firmware wird geschrieben&#xa0;…</translation>
    </message>
    <message>
        <source>Programming complete, verifying...</source>
        <translation>Geschrieben, wird überprüft&#xa0;…</translation>
    </message>
    <message>
        <source>Verifying flash...</source>
        <translation>Speicher wird überprüft&#xa0;…</translation>
    </message>
    <message>
        <source>Verification complete.</source>
        <translation>Überprüfung abgeschlossen.</translation>
    </message>
    <message>
        <source>Starting application...</source>
        <translation>Firmware wird gestartet&#xa0;…</translation>
    </message>
    <message>
        <source>Application started.</source>
        <translation>Firmware gestartet.</translation>
    </message>
    <message>
        <source>%1 (%2%)</source>
        <translation>%1 (%2&#x202f;%)</translation>
    </message>
    <message>
        <source>This Orvi box cannot be updated</source>
        <translation>Diese Orvi-Box kann nicht aktualisiert werden</translation>
    </message>
    <message>
        <source>Detected KT-7100 (firmware v%1). This older hardware uses a different update procedure. Please contact %2.</source>
        <translation>Erkannt wurde eine KT-7100 (Firmware v%1). Für diese ältere Hardware gibt es ein eigenes Update-Verfahren. Bitte wenden Sie sich an %2.</translation>
    </message>
    <message>
        <source>⏳  Scanning for Orvi box...</source>
        <translation>⏳  Orvi-Box wird gesucht&#xa0;…</translation>
    </message>
    <message>
        <source>Probing %1 unrecognised port(s) — please wait.</source>
        <translation>Unbekannte Anschlüsse werden geprüft (%1) – bitte warten.</translation>
    </message>
    <message>
        <source>Please wait.</source>
        <translation>Bitte warten.</translation>
    </message>
    <message>
        <source>⚠  No Orvi box detected</source>
        <translation>⚠  Keine Orvi-Box erkannt</translation>
    </message>
    <message>
        <source>Make sure the box is powered on and the Blue USB cable
is connected from USB-CNTRL to this computer.</source>
        <translation>Prüfen Sie, ob die Box eingeschaltet ist und das blaue USB-Kabel
den Anschluss USB-CNTRL mit diesem Computer verbindet.</translation>
    </message>
    <message>
        <source>⚠  Still not detected</source>
        <translation>⚠  Immer noch nicht erkannt</translation>
    </message>
    <message>
        <source>Try unplugging the USB cable from this computer,
waiting 5 seconds, then plugging it back in.</source>
        <translation>Ziehen Sie das USB-Kabel von diesem Computer ab,
warten Sie 5 Sekunden und stecken Sie es wieder ein.</translation>
    </message>
    <message>
        <source>✘  Device not found</source>
        <translation>✘  Gerät nicht gefunden</translation>
    </message>
    <message>
        <source>Please contact support: %1
Log file: %2</source>
        <translation>Bitte wenden Sie sich an den Support: %1
Protokolldatei: %2</translation>
    </message>
    <message>
        <source>⏳  Probing %1...</source>
        <translation>⏳  %1 wird geprüft&#xa0;…</translation>
    </message>
    <message>
        <source>Checking if %1 is an Orvi box (%2)</source>
        <translation>Es wird geprüft, ob an %1 eine Orvi-Box angeschlossen ist (%2)</translation>
    </message>
    <message>
        <source>✔  Device found: %1</source>
        <translation>✔  Gerät gefunden: %1</translation>
    </message>
    <message>
        <source>⚠  More than one Orvi box detected</source>
        <translation>⚠  Mehr als eine Orvi-Box erkannt</translation>
    </message>
    <message>
        <source>Please disconnect all but the one you want to update, then wait a few seconds. (Detected: %1)</source>
        <translation>Trennen Sie bitte alle Boxen außer der, die Sie aktualisieren möchten, und warten Sie einige Sekunden. (Erkannt: %1)</translation>
    </message>
    <message>
        <source>STM32CubeProgrammer CLI not found.
Please install STM32CubeProgrammer from ST&apos;s website.</source>
        <translation>STM32CubeProgrammer CLI wurde nicht gefunden.
Bitte installieren Sie STM32CubeProgrammer von der Website von ST.</translation>
    </message>
    <message>
        <source>Firmware file not found.</source>
        <translation>Firmware-Datei nicht gefunden.</translation>
    </message>
    <message>
        <source>No device port selected.</source>
        <translation>Kein Geräteanschluss ausgewählt.</translation>
    </message>
</context>
<context>
    <name>orvi::App</name>
    <message>
        <source>Orvi Firmware Updater</source>
        <translation>Orvi Firmware Updater</translation>
    </message>
    <message>
        <source>Cannot Start</source>
        <translation>Start nicht möglich</translation>
    </message>
    <message>
        <source>■  ABORT</source>
        <translation>■  ABBRECHEN</translation>
    </message>
    <message>
        <source>FINISHING — DO NOT POWER OFF  (%1s)</source>
        <translation>WIRD BEENDET – NICHT AUSSCHALTEN  (%1&#xa0;s)</translation>
    </message>
    <message>
        <source>FINISHING — DO NOT POWER OFF</source>
        <translation>WIRD BEENDET – NICHT AUSSCHALTEN</translation>
    </message>
    <message>
        <source>Finishing up current process...</source>
        <translation>Der laufende Vorgang wird abgeschlossen&#xa0;…</translation>
    </message>
    <message>
        <source>Finishing up current process…</source>
        <translation>Der laufende Vorgang wird abgeschlossen&#xa0;…</translation>
    </message>
    <message>
        <source>Aborting...</source>
        <translation>Wird abgebrochen&#xa0;…</translation>
    </message>
    <message>
        <source>Please wait — do not remove power. Up to %1s remaining.</source>
        <translation>Bitte warten – Stromversorgung nicht trennen. Noch höchstens %1&#xa0;s.</translation>
    </message>
    <message>
        <source>Abort update</source>
        <translation>Update abbrechen</translation>
    </message>
    <message>
        <source>Could not open log folder</source>
        <translation>Protokollordner konnte nicht geöffnet werden</translation>
    </message>
    <message>
        <source>%1

%2

You can navigate there manually in File Explorer.</source>
        <translation>%1

%2

Sie können den Ordner auch selbst im Datei-Explorer öffnen.</translation>
    </message>
</context>
<context>
    <name>orvi::CustomerFace</name>
    <message>
        <source>⚠  Orvi box found in update mode</source>
        <translation>⚠  Orvi-Box im Update-Modus gefunden</translation>
    </message>
    <message>
        <source>The last update did not finish. Click REPAIR to install the firmware again.</source>
        <translation>Das letzte Update wurde nicht abgeschlossen. Klicken Sie auf „REPARIEREN“, um die Firmware erneut aufzuspielen.</translation>
    </message>
    <message>
        <source>▶  REPAIR</source>
        <translation>▶  REPARIEREN</translation>
    </message>
    <message>
        <source>Repair</source>
        <translation>Reparieren</translation>
    </message>
    <message>
        <source>⚠  Device in update mode found</source>
        <translation>⚠  Gerät im Update-Modus gefunden</translation>
    </message>
    <message>
        <source>A device in update mode was found, but it is not known to be an Orvi box.
Please contact support: %1</source>
        <translation>Ein Gerät im Update-Modus wurde gefunden, aber es ist nicht sicher, dass es eine Orvi-Box ist.
Bitte wenden Sie sich an den Support: %1</translation>
    </message>
    <message>
        <source>⚠  More than one device in update mode</source>
        <translation>⚠  Mehrere Geräte im Update-Modus</translation>
    </message>
    <message>
        <source>Please disconnect every device in update mode except the Orvi box, then wait a few seconds.</source>
        <translation>Bitte trennen Sie alle Geräte im Update-Modus außer der Orvi-Box und warten Sie einige Sekunden.</translation>
    </message>
    <message>
        <source>▶  START UPDATE</source>
        <translation>▶  UPDATE STARTEN</translation>
    </message>
    <message>
        <source>Start update</source>
        <translation>Update starten</translation>
    </message>
    <message>
        <source>Ready to update.</source>
        <translation>Bereit für das Update.</translation>
    </message>
    <message>
        <source>Click START UPDATE when ready.</source>
        <translation>Klicken Sie auf „UPDATE STARTEN“, sobald Sie bereit sind.</translation>
    </message>
    <message>
        <source>Waiting for a single Orvi box...</source>
        <translation>Warten auf eine einzelne Orvi-Box&#xa0;…</translation>
    </message>
    <message>
        <source>Orvi Box Firmware Update</source>
        <translation>Firmware-Update der Orvi-Box</translation>
    </message>
    <message>
        <source>KT-7200  ·  Firmware v%1</source>
        <translation>KT-7200  ·  Firmware v%1</translation>
    </message>
    <message>
        <source>Before you begin</source>
        <translation>Bevor Sie beginnen</translation>
    </message>
    <message>
        <source>Before you begin, make sure:</source>
        <translation>Bevor Sie beginnen, prüfen Sie bitte:</translation>
    </message>
    <message>
        <source>•  The Orvi box is powered on (power adapter connected)</source>
        <translation>•  Die Orvi-Box ist eingeschaltet (Netzteil angeschlossen)</translation>
    </message>
    <message>
        <source>•  The Blue Orvi USB cable is connected from the
     box USB-CNTRL port to this computer</source>
        <translation>•  Das blaue Orvi-USB-Kabel verbindet den Anschluss
     USB-CNTRL der Box mit diesem Computer</translation>
    </message>
    <message>
        <source>•  Only one Orvi box is connected to this computer</source>
        <translation>•  Nur eine Orvi-Box ist an diesen Computer angeschlossen</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Gerät</translation>
    </message>
    <message>
        <source>⏳  Scanning for device...</source>
        <translation>⏳  Gerät wird gesucht&#xa0;…</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Fortschritt</translation>
    </message>
    <message>
        <source>Update progress</source>
        <translation>Update-Fortschritt</translation>
    </message>
    <message>
        <source>Activity log folder: %1</source>
        <translation>Protokollordner: %1</translation>
    </message>
    <message>
        <source>Activity log folder</source>
        <translation>Protokollordner</translation>
    </message>
    <message>
        <source>Open Log Folder</source>
        <translation>Protokollordner öffnen</translation>
    </message>
    <message>
        <source>■  ABORT</source>
        <translation>■  ABBRECHEN</translation>
    </message>
    <message>
        <source>Abort update</source>
        <translation>Update abbrechen</translation>
    </message>
    <message>
        <source>Updating firmware…</source>
        <translation>Firmware wird aktualisiert&#xa0;…</translation>
    </message>
    <message>
        <source>not started</source>
        <translation>nicht begonnen</translation>
    </message>
    <message>
        <source>Step %1: %2</source>
        <translation>Schritt %1: %2</translation>
    </message>
    <message>
        <source>Installing USB driver…</source>
        <translation>USB-Treiber wird installiert&#xa0;…</translation>
    </message>
    <message>
        <source>Windows may ask for administrator permission. Please click Yes if prompted.</source>
        <translation>Windows fragt eventuell nach Administratorrechten. Klicken Sie in diesem Fall bitte auf „Ja“.</translation>
    </message>
    <message>
        <source>✔  Updated to v%1</source>
        <translation>✔  Aktualisiert auf v%1</translation>
    </message>
    <message>
        <source>Version confirmed. Verify operation in the Orvi app.</source>
        <translation>Version bestätigt. Prüfen Sie die Funktion in der Orvi-App.</translation>
    </message>
    <message>
        <source>⚠  Version v%1 does not match expected v%2. Contact %3.</source>
        <translation>⚠  Version v%1 entspricht nicht der erwarteten v%2. Wenden Sie sich an %3.</translation>
    </message>
    <message>
        <source>✔  Firmware v%1 successfully installed.</source>
        <translation>✔  Firmware v%1 erfolgreich installiert.</translation>
    </message>
    <message>
        <source>✔  Firmware update complete!</source>
        <translation>✔  Firmware-Update abgeschlossen!</translation>
    </message>
    <message>
        <source>Unplug the Orvi box&apos;s power adapter, wait 10 seconds, plug it back in, then test the box with the Orvi App.</source>
        <translation>Ziehen Sie das Netzteil der Orvi-Box ab, warten Sie 10&#xa0;Sekunden, stecken Sie es wieder ein und testen Sie die Box dann mit der Orvi-App.</translation>
    </message>
    <message>
        <source>✘  Aborted.</source>
        <translation>✘  Update abgebrochen.</translation>
    </message>
    <message>
        <source>Please disconnect and reconnect power to the Orvi box, then click START NEW UPDATE.</source>
        <translation>Trennen Sie die Orvi-Box kurz vom Strom und schließen Sie sie wieder an. Klicken Sie dann auf „NEUES UPDATE STARTEN“.</translation>
    </message>
    <message>
        <source>✘  Update failed.</source>
        <translation>✘  Update fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Please contact %1 and send the log file:
%2</source>
        <translation>Bitte wenden Sie sich an %1 und senden Sie die Protokolldatei mit:
%2</translation>
    </message>
    <message>
        <source>▶  START NEW UPDATE</source>
        <translation>▶  NEUES UPDATE STARTEN</translation>
    </message>
    <message>
        <source>Start new update</source>
        <translation>Neues Update starten</translation>
    </message>
    <message>
        <source>Save support file</source>
        <translation>Support-Datei speichern</translation>
    </message>
    <message>
        <source>Saving support file…</source>
        <translation>Support-Datei wird gespeichert…</translation>
    </message>
    <message>
        <source>Saving support file</source>
        <translation>Support-Datei wird gespeichert</translation>
    </message>
    <message>
        <source>Support file saved: %1</source>
        <translation>Support-Datei gespeichert: %1</translation>
    </message>
    <message>
        <source>The support file could not be saved to %1:
%2</source>
        <translation>Die Support-Datei konnte nicht unter %1 gespeichert werden:
%2</translation>
    </message>
</context>
</TS>
