/* Files built into the program, included verbatim by the assembler so the
   5 MB font costs no compile time. The paths come from CMake. */
        .section .rodata.tesk_ui_assets,"a",@progbits

        .balign 16
        .global tesk_ui_cjk_font_start
        .global tesk_ui_cjk_font_end
tesk_ui_cjk_font_start:
        .incbin TESK_UI_CJK_FONT_FILE
tesk_ui_cjk_font_end:
        .byte 0

        .balign 16
        .global tesk_ui_mono_font_start
        .global tesk_ui_mono_font_end
tesk_ui_mono_font_start:
        .incbin TESK_UI_MONO_FONT_FILE
tesk_ui_mono_font_end:
        .byte 0

        .balign 16
        .global tesk_ui_symbol_font_start
        .global tesk_ui_symbol_font_end
tesk_ui_symbol_font_start:
        .incbin TESK_UI_SYMBOL_FONT_FILE
tesk_ui_symbol_font_end:
        .byte 0

        .balign 16
        .global tesk_ui_logo_png_start
        .global tesk_ui_logo_png_end
tesk_ui_logo_png_start:
        .incbin TESK_UI_LOGO_FILE
tesk_ui_logo_png_end:
        .byte 0

        .balign 16
        .global tesk_ui_splash_png_start
        .global tesk_ui_splash_png_end
tesk_ui_splash_png_start:
        .incbin TESK_UI_SPLASH_FILE
tesk_ui_splash_png_end:
        .byte 0

        .section .note.GNU-stack,"",@progbits
