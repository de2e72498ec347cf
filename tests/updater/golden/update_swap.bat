@echo off
rem Puts a staged Merovan release in place once the updater has ended, then starts Merovan.
chcp 65001 >nul
setlocal DisableDelayedExpansion
timeout /t 2 /nobreak >nul
if exist "C:\Program Files\Merovan 100%%\DATA\cache\update_backup" rd /s /q "C:\Program Files\Merovan 100%%\DATA\cache\update_backup"
mkdir "C:\Program Files\Merovan 100%%\DATA\cache\update_backup" || goto give_up
mkdir "C:\Program Files\Merovan 100%%\DATA\cache\update_backup\_internal\assets" 2>nul
copy /y "C:\Program Files\Merovan 100%%\Merovan.exe" "C:\Program Files\Merovan 100%%\DATA\cache\update_backup\Merovan.exe" >nul || goto give_up
copy /y "C:\Program Files\Merovan 100%%\_internal\assets\año.png" "C:\Program Files\Merovan 100%%\DATA\cache\update_backup\_internal\assets\año.png" >nul || goto give_up
xcopy "C:\Program Files\Merovan 100%%\DATA\cache\staged_update\*" "C:\Program Files\Merovan 100%%" /E /Y /Q /I >nul
if errorlevel 1 goto roll_back
rem Recorded only now that the release's files are in place.
move /y "C:\Program Files\Merovan 100%%\DATA\cache\update_record\version.json" "C:\Program Files\Merovan 100%%\DATA\version.json" >nul
move /y "C:\Program Files\Merovan 100%%\DATA\cache\update_record\changelog.json" "C:\Program Files\Merovan 100%%\DATA\changelog.json" >nul
rd /s /q "C:\Program Files\Merovan 100%%\DATA\cache\staged_update"
rd /s /q "C:\Program Files\Merovan 100%%\DATA\cache\update_record"
rd /s /q "C:\Program Files\Merovan 100%%\DATA\cache\update_backup"
del /q "C:\Program Files\Merovan 100%%\DATA\cache\update_temp_1.0.1.zip"
del /q "C:\Program Files\Merovan 100%%\DATA\cache\update_swap.pid" 2>nul
start "" /D "C:\Program Files\Merovan 100%%" "C:\Program Files\Merovan 100%%\Merovan.exe"
(goto) 2>nul & del "%~f0"

:roll_back
del /q "C:\Program Files\Merovan 100%%\_internal\assets\new.png" 2>nul
rd /s /q "C:\Program Files\Merovan 100%%\_internal\assets\fonts" 2>nul
copy /y "C:\Program Files\Merovan 100%%\DATA\cache\update_backup\Merovan.exe" "C:\Program Files\Merovan 100%%\Merovan.exe" >nul
copy /y "C:\Program Files\Merovan 100%%\DATA\cache\update_backup\_internal\assets\año.png" "C:\Program Files\Merovan 100%%\_internal\assets\año.png" >nul
:give_up
rd /s /q "C:\Program Files\Merovan 100%%\DATA\cache\update_backup" 2>nul
del /q "C:\Program Files\Merovan 100%%\DATA\cache\update_swap.pid" 2>nul
start "" /D "C:\Program Files\Merovan 100%%" "C:\Program Files\Merovan 100%%\Merovan.exe"
(goto) 2>nul & del "%~f0"
