<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR" sourcelanguage="en">
<context>
    <name>CustomerText</name>
    <message>
        <source>Check Current Firmware</source>
        <translation>Vérifier le micrologiciel actuel</translation>
    </message>
    <message>
        <source>Prepare for Update</source>
        <translation>Préparer la mise à jour</translation>
    </message>
    <message>
        <source>Verify Update Mode</source>
        <translation>Vérifier le mode mise à jour</translation>
    </message>
    <message>
        <source>Program Firmware</source>
        <translation>Installer le micrologiciel</translation>
    </message>
    <message>
        <source>Reset Device</source>
        <translation>Redémarrer l’appareil</translation>
    </message>
    <message>
        <source>Wait for Reboot</source>
        <translation>Attendre le redémarrage</translation>
    </message>
    <message>
        <source>Confirm New Firmware</source>
        <translation>Confirmer le nouveau micrologiciel</translation>
    </message>
    <message>
        <source>⏳ Running</source>
        <translation>⏳ En cours</translation>
    </message>
    <message>
        <source>✔  Pass</source>
        <translation>✔  Réussie</translation>
    </message>
    <message>
        <source>✘  Fail</source>
        <translation>✘  Échec</translation>
    </message>
    <message>
        <source>—  Skipped</source>
        <translation>—  Ignorée</translation>
    </message>
    <message>
        <source>Running...</source>
        <translation>En cours…</translation>
    </message>
    <message>
        <source>Collecting diagnostic info...</source>
        <translation>Collecte des informations de diagnostic…</translation>
    </message>
    <message>
        <source>Enumerating installed drivers...</source>
        <translation>Recherche des pilotes installés…</translation>
    </message>
    <message>
        <source>Snapshotting running processes...</source>
        <translation>Relevé des programmes en cours…</translation>
    </message>
    <message>
        <source>Capturing failure diagnostics...</source>
        <translation>Enregistrement du diagnostic d’erreur…</translation>
    </message>
    <message>
        <source>Checking current firmware version...</source>
        <translation>Vérification de la version actuelle du micrologiciel…</translation>
    </message>
    <message>
        <source>Switching device into update mode...</source>
        <translation>Passage de l’appareil en mode mise à jour…</translation>
    </message>
    <message>
        <source>Switching device into update mode... (this takes up to %1 seconds)</source>
        <translation>Passage de l’appareil en mode mise à jour… (jusqu’à %1&#xa0;secondes)</translation>
    </message>
    <message>
        <source>Switching device into update mode... %1s of %2s</source>
        <translation>Passage de l’appareil en mode mise à jour… %1&#xa0;s sur %2&#xa0;s</translation>
    </message>
    <message>
        <source>Installing USB driver (admin permission required)...</source>
        <translation>Installation du pilote USB (droits d’administrateur requis)…</translation>
    </message>
    <message>
        <source>Programming firmware — please wait...</source>
        <translation>Installation du micrologiciel — veuillez patienter…</translation>
    </message>
    <message>
        <source>Resetting device...</source>
        <translation>Redémarrage de l’appareil…</translation>
    </message>
    <message>
        <source>Waiting for device to reboot...</source>
        <translation>Attente du redémarrage de l’appareil…</translation>
    </message>
    <message>
        <source>Waiting for device... %1s</source>
        <translation>Attente de l’appareil… %1&#xa0;s</translation>
    </message>
    <message>
        <source>Verifying firmware version...</source>
        <translation>Vérification de la version du micrologiciel…</translation>
    </message>
    <message>
        <source>Erase complete, programming...</source>
        <translation>Mémoire effacée, écriture en cours…</translation>
    </message>
    <message>
        <source>Erasing flash...</source>
        <translation>Effacement de la mémoire…</translation>
    </message>
    <message>
        <source>Programming flash...</source>
        <translation>Écriture du micrologiciel…</translation>
    </message>
    <message>
        <source>Programming complete, verifying...</source>
        <translation>Écriture terminée, vérification…</translation>
    </message>
    <message>
        <source>Verifying flash...</source>
        <translation>Vérification de la mémoire…</translation>
    </message>
    <message>
        <source>Verification complete.</source>
        <translation>Vérification terminée.</translation>
    </message>
    <message>
        <source>Starting application...</source>
        <translation>Démarrage du micrologiciel…</translation>
    </message>
    <message>
        <source>Application started.</source>
        <translation>Micrologiciel démarré.</translation>
    </message>
    <message>
        <source>%1 (%2%)</source>
        <translation>%1 (%2&#x202f;%)</translation>
    </message>
    <message>
        <source>This Orvi box cannot be updated</source>
        <translation>Ce boîtier Orvi ne peut pas être mis à jour</translation>
    </message>
    <message>
        <source>Detected KT-7100 (firmware v%1). This older hardware uses a different update procedure. Please contact %2.</source>
        <translation>Boîtier KT-7100 détecté (micrologiciel v%1). Ce matériel plus ancien se met à jour selon une autre procédure. Veuillez contacter %2.</translation>
    </message>
    <message>
        <source>⏳  Scanning for Orvi box...</source>
        <translation>⏳  Recherche du boîtier Orvi…</translation>
    </message>
    <message>
        <source>Probing %1 unrecognised port(s) — please wait.</source>
        <translation>Vérification des ports inconnus (%1) — veuillez patienter.</translation>
    </message>
    <message>
        <source>Please wait.</source>
        <translation>Veuillez patienter.</translation>
    </message>
    <message>
        <source>⚠  No Orvi box detected</source>
        <translation>⚠  Aucun boîtier Orvi détecté</translation>
    </message>
    <message>
        <source>Make sure the box is powered on and the Blue USB cable
is connected from USB-CNTRL to this computer.</source>
        <translation>Vérifiez que le boîtier est sous tension et que le câble USB bleu
relie son port USB-CNTRL à cet ordinateur.</translation>
    </message>
    <message>
        <source>⚠  Still not detected</source>
        <translation>⚠  Toujours rien de détecté</translation>
    </message>
    <message>
        <source>Try unplugging the USB cable from this computer,
waiting 5 seconds, then plugging it back in.</source>
        <translation>Débranchez le câble USB de cet ordinateur,
attendez 5 secondes, puis rebranchez-le.</translation>
    </message>
    <message>
        <source>✘  Device not found</source>
        <translation>✘  Appareil introuvable</translation>
    </message>
    <message>
        <source>Please contact support: %1
Log file: %2</source>
        <translation>Veuillez contacter l’assistance&#xa0;: %1
Fichier journal&#xa0;: %2</translation>
    </message>
    <message>
        <source>⏳  Probing %1...</source>
        <translation>⏳  Vérification de %1…</translation>
    </message>
    <message>
        <source>Checking if %1 is an Orvi box (%2)</source>
        <translation>Recherche d’un boîtier Orvi sur %1 (%2)</translation>
    </message>
    <message>
        <source>✔  Device found: %1</source>
        <translation>✔  Appareil trouvé&#xa0;: %1</translation>
    </message>
    <message>
        <source>⚠  More than one Orvi box detected</source>
        <translation>⚠  Plusieurs boîtiers Orvi détectés</translation>
    </message>
    <message>
        <source>Please disconnect all but the one you want to update, then wait a few seconds. (Detected: %1)</source>
        <translation>Débranchez tous les boîtiers sauf celui à mettre à jour, puis patientez quelques secondes. (Détectés&#xa0;: %1)</translation>
    </message>
    <message>
        <source>STM32CubeProgrammer CLI not found.
Please install STM32CubeProgrammer from ST&apos;s website.</source>
        <translation>STM32CubeProgrammer CLI est introuvable.
Veuillez installer STM32CubeProgrammer depuis le site web de ST.</translation>
    </message>
    <message>
        <source>Firmware file not found.</source>
        <translation>Fichier du micrologiciel introuvable.</translation>
    </message>
    <message>
        <source>No device port selected.</source>
        <translation>Aucun port d’appareil sélectionné.</translation>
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
        <translation>Démarrage impossible</translation>
    </message>
    <message>
        <source>■  ABORT</source>
        <translation>■  ANNULER</translation>
    </message>
    <message>
        <source>FINISHING — DO NOT POWER OFF  (%1s)</source>
        <translation>FINALISATION — NE PAS ÉTEINDRE  (%1&#xa0;s)</translation>
    </message>
    <message>
        <source>FINISHING — DO NOT POWER OFF</source>
        <translation>FINALISATION — NE PAS ÉTEINDRE</translation>
    </message>
    <message>
        <source>Finishing up current process...</source>
        <translation>Finalisation de l’opération en cours…</translation>
    </message>
    <message>
        <source>Finishing up current process…</source>
        <translation>Finalisation de l’opération en cours…</translation>
    </message>
    <message>
        <source>Aborting...</source>
        <translation>Annulation…</translation>
    </message>
    <message>
        <source>Please wait — do not remove power. Up to %1s remaining.</source>
        <translation>Veuillez patienter — ne coupez pas l’alimentation. Encore %1&#xa0;s au maximum.</translation>
    </message>
    <message>
        <source>Abort update</source>
        <translation>Annuler la mise à jour</translation>
    </message>
    <message>
        <source>Could not open log folder</source>
        <translation>Impossible d’ouvrir le dossier des journaux</translation>
    </message>
    <message>
        <source>%1

%2

You can navigate there manually in File Explorer.</source>
        <translation>%1

%2

Vous pouvez aussi ouvrir ce dossier vous-même dans l’Explorateur de fichiers.</translation>
    </message>
</context>
<context>
    <name>orvi::CustomerFace</name>
    <message>
        <source>⚠  Orvi box found in update mode</source>
        <translation>⚠  Boîtier Orvi trouvé en mode mise à jour</translation>
    </message>
    <message>
        <source>The last update did not finish. Click REPAIR to install the firmware again.</source>
        <translation>La dernière mise à jour n’a pas abouti. Cliquez sur «&#xa0;RÉPARER&#xa0;» pour réinstaller le micrologiciel.</translation>
    </message>
    <message>
        <source>▶  REPAIR</source>
        <translation>▶  RÉPARER</translation>
    </message>
    <message>
        <source>Repair</source>
        <translation>Réparer</translation>
    </message>
    <message>
        <source>⚠  Device in update mode found</source>
        <translation>⚠  Appareil en mode mise à jour trouvé</translation>
    </message>
    <message>
        <source>A device in update mode was found, but it is not known to be an Orvi box.
Please contact support: %1</source>
        <translation>Un appareil en mode mise à jour a été trouvé, mais rien n’indique qu’il s’agit d’un boîtier Orvi.
Veuillez contacter l’assistance&#xa0;: %1</translation>
    </message>
    <message>
        <source>⚠  More than one device in update mode</source>
        <translation>⚠  Plusieurs appareils en mode mise à jour</translation>
    </message>
    <message>
        <source>Please disconnect every device in update mode except the Orvi box, then wait a few seconds.</source>
        <translation>Débranchez tous les appareils en mode mise à jour sauf le boîtier Orvi, puis patientez quelques secondes.</translation>
    </message>
    <message>
        <source>▶  START UPDATE</source>
        <translation>▶  LANCER LA MISE À JOUR</translation>
    </message>
    <message>
        <source>Start update</source>
        <translation>Lancer la mise à jour</translation>
    </message>
    <message>
        <source>Ready to update.</source>
        <translation>Prêt pour la mise à jour.</translation>
    </message>
    <message>
        <source>Click START UPDATE when ready.</source>
        <translation>Cliquez sur «&#xa0;LANCER LA MISE À JOUR&#xa0;» pour commencer.</translation>
    </message>
    <message>
        <source>Waiting for a single Orvi box...</source>
        <translation>En attente d’un seul boîtier Orvi…</translation>
    </message>
    <message>
        <source>Orvi Box Firmware Update</source>
        <translation>Mise à jour du boîtier Orvi</translation>
    </message>
    <message>
        <source>KT-7200  ·  Firmware v%1</source>
        <translation>KT-7200  ·  Micrologiciel v%1</translation>
    </message>
    <message>
        <source>Before you begin</source>
        <translation>Avant de commencer</translation>
    </message>
    <message>
        <source>Before you begin, make sure:</source>
        <translation>Avant de commencer, vérifiez les points suivants&#xa0;:</translation>
    </message>
    <message>
        <source>•  The Orvi box is powered on (power adapter connected)</source>
        <translation>•  Le boîtier Orvi est sous tension (adaptateur secteur branché)</translation>
    </message>
    <message>
        <source>•  The Blue Orvi USB cable is connected from the
     box USB-CNTRL port to this computer</source>
        <translation>•  Le câble USB Orvi bleu relie le port USB-CNTRL
     du boîtier à cet ordinateur</translation>
    </message>
    <message>
        <source>•  Only one Orvi box is connected to this computer</source>
        <translation>•  Un seul boîtier Orvi est branché sur cet ordinateur</translation>
    </message>
    <message>
        <source>Device</source>
        <translation>Appareil</translation>
    </message>
    <message>
        <source>⏳  Scanning for device...</source>
        <translation>⏳  Recherche de l’appareil…</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Progression</translation>
    </message>
    <message>
        <source>Update progress</source>
        <translation>Progression de la mise à jour</translation>
    </message>
    <message>
        <source>Activity log folder: %1</source>
        <translation>Dossier des journaux&#xa0;: %1</translation>
    </message>
    <message>
        <source>Activity log folder</source>
        <translation>Dossier des journaux</translation>
    </message>
    <message>
        <source>Open Log Folder</source>
        <translation>Ouvrir le dossier des journaux</translation>
    </message>
    <message>
        <source>■  ABORT</source>
        <translation>■  ANNULER</translation>
    </message>
    <message>
        <source>Abort update</source>
        <translation>Annuler la mise à jour</translation>
    </message>
    <message>
        <source>Updating firmware…</source>
        <translation>Mise à jour du micrologiciel…</translation>
    </message>
    <message>
        <source>not started</source>
        <translation>pas commencée</translation>
    </message>
    <message>
        <source>Step %1: %2</source>
        <translation>Étape %1&#xa0;: %2</translation>
    </message>
    <message>
        <source>Installing USB driver…</source>
        <translation>Installation du pilote USB…</translation>
    </message>
    <message>
        <source>Windows may ask for administrator permission. Please click Yes if prompted.</source>
        <translation>Windows peut demander l’autorisation d’un administrateur. Si c’est le cas, cliquez sur «&#xa0;Oui&#xa0;».</translation>
    </message>
    <message>
        <source>✔  Updated to v%1</source>
        <translation>✔  Mis à jour en v%1</translation>
    </message>
    <message>
        <source>Version confirmed. Verify operation in the Orvi app.</source>
        <translation>Version confirmée. Vérifiez le fonctionnement dans l’application Orvi.</translation>
    </message>
    <message>
        <source>⚠  Version v%1 does not match expected v%2. Contact %3.</source>
        <translation>⚠  La version v%1 ne correspond pas à la version attendue v%2. Contactez %3.</translation>
    </message>
    <message>
        <source>✔  Firmware v%1 successfully installed.</source>
        <translation>✔  Micrologiciel v%1 installé avec succès.</translation>
    </message>
    <message>
        <source>✔  Firmware update complete!</source>
        <translation>✔  Mise à jour du micrologiciel terminée&#x202f;!</translation>
    </message>
    <message>
        <source>Unplug the Orvi box&apos;s power adapter, wait 10 seconds, plug it back in, then test the box with the Orvi App.</source>
        <translation>Débranchez l’adaptateur secteur du boîtier Orvi, attendez 10&#xa0;secondes, rebranchez-le, puis testez le boîtier avec l’application Orvi.</translation>
    </message>
    <message>
        <source>✘  Aborted.</source>
        <translation>✘  Mise à jour annulée.</translation>
    </message>
    <message>
        <source>Please disconnect and reconnect power to the Orvi box, then click START NEW UPDATE.</source>
        <translation>Débranchez puis rebranchez l’alimentation du boîtier Orvi, puis cliquez sur «&#xa0;NOUVELLE MISE À JOUR&#xa0;».</translation>
    </message>
    <message>
        <source>✘  Update failed.</source>
        <translation>✘  Échec de la mise à jour.</translation>
    </message>
    <message>
        <source>Please contact %1 and send the log file:
%2</source>
        <translation>Veuillez contacter %1 et lui envoyer le fichier journal&#xa0;:
%2</translation>
    </message>
    <message>
        <source>▶  START NEW UPDATE</source>
        <translation>▶  NOUVELLE MISE À JOUR</translation>
    </message>
    <message>
        <source>Start new update</source>
        <translation>Nouvelle mise à jour</translation>
    </message>
    <message>
        <source>Save support file</source>
        <translation>Enregistrer le fichier d’assistance</translation>
    </message>
    <message>
        <source>Saving support file…</source>
        <translation>Enregistrement du fichier d’assistance…</translation>
    </message>
    <message>
        <source>Saving support file</source>
        <translation>Enregistrement du fichier d’assistance</translation>
    </message>
    <message>
        <source>Support file saved: %1</source>
        <translation>Fichier d’assistance enregistré&#xa0;: %1</translation>
    </message>
    <message>
        <source>The support file could not be saved to %1:
%2</source>
        <translation>Impossible d’enregistrer le fichier d’assistance dans %1&#xa0;:
%2</translation>
    </message>
</context>
</TS>
